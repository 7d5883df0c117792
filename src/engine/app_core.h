#pragma once
// AppCore: the whole state of the viewer's core, one value owned by the bridge's handle and touched
// only on the GUI thread. It holds the content being shown (source, playlist, ring, decode pool), the
// view and input state, every worker channel, the settings and keymap, the optional renderer and the
// effect queue. The shell drives it only through CoreEvents (handle) and a few direct commands; it
// answers only through the effect queue and getters.
//
// Fields are grouped by the concern that owns them; each group is a struct declared beside the
// concern's code in app_core/<concern>.h, whose comment names who else may read it. Methods are
// declared here one per line, grouped by concern, and defined in app_core/<concern>.cpp; the areas
// built later (media, describe, files, folder_tree, panels) keep theirs in <area>/commands.cpp. Time is read
// only from `input.event_time` (stamped by the bridge, and by Tick); the steady clock only measures
// stage timings.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "core/decode_pool.h"
#include "engine/app_core/draw.h"
#include "engine/app_core/events.h"
#include "engine/app_core/media.h"
#include "engine/app_core/open.h"
#include "engine/app_core/panels.h"
#include "engine/app_core/pipeline.h"
#include "engine/app_core/settings_apply.h"
#include "engine/app_core/tick.h"
#include "engine/app_core/view.h"
#include "engine/contract.h"
#include "engine/first_frame.h"
#include "engine/panels/help.h"
#include "source/archive_kind.h"
#include "engine/panels/recognition_panels.h"

namespace kz::engine {

// The image the renderer shows on its very first frame.
struct InitialImage {
    decode::PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    decode::ColorTransform colour;
    float peak = 1.0f;
    bool is_float = false;
    std::string title;
};

class AppCore {
public:
    // --- construct.cpp ---
    // A complete engine that needs no files, fonts or decoding: 1 decode worker, a 1 MiB budget, every
    // decode failing with "headless"; it never writes settings. The size is the initial surface.
    static std::unique_ptr<AppCore> headless(std::uint32_t width, std::uint32_t height, float scale);
    // The application's engine: clamp(cores - 1, 2, 8) workers and 512 MiB with the real decode, the
    // user's settings, keymap and subtitle style from the configuration folder, settings persisted.
    // `decode_workers`: the decode pool's threads; none: as many as the host's cores suit.
    static std::unique_ptr<AppCore> new_host(std::uint32_t width, std::uint32_t height, float scale,
                                             std::optional<std::size_t> decode_workers = std::nullopt);
    // Replaces the decode pool (the old one's workers are joined) and cancels nothing else.
    void install_decode_pool(std::size_t workers, std::uint64_t budget, DecodeFn decode);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // --- events.cpp ---
    void handle(CoreEvent event);
    void handle_dialog_resolved(DialogAnswer answer);
    void on_key_down(const CoreEvent::KeyDown& key);
    void on_key_up(KzKey key);
    void on_pointer_moved(float x, float y);
    void on_scroll(const CoreEvent::Scroll& scroll);
    void on_scan_batch(source::Resolved resolved);
    void on_archive_opened(source::Resolved resolved);

    // --- tick.cpp ---
    void tick();
    bool work_pending() const;
    // Folder-tree disk work out: polled every frame while young, and by a slow wake once it lingers.
    bool tree_io_fast() const;
    std::optional<Instant> tree_io_wake() const;
    void trim_item_caches();
    // The held navigation direction (0..3) when every held navigation input agrees.
    std::optional<std::uint8_t> held_direction() const;
    bool settled() const;
    void step_hold_to_advance(bool& holding);
    void step_slideshow(bool& slideshow_running);
    bool step_watchdog();
    void step_gpu_sharpen(bool holding);
    void step_panels(bool holding, bool view_moving);
    bool step_deferred_rebuild();
    void step_timers();
    void queue_wake(const std::vector<std::optional<Instant>>& candidates, bool busy);

    // --- draw.cpp ---
    // One frame now, or a RequestRender when the host draws only on request.
    void draw();
    // The frame itself: Renderer::render and poll; a render error queues Quit. The shell's paint.
    void draw_frame();
    void resize(std::uint32_t width, std::uint32_t height, float scale);
    void refresh_after_geometry_change();
    void stash_fit_image(std::size_t item, std::size_t slot, std::pair<std::uint32_t, std::uint32_t> new_size);
    // Attaches the renderer the bridge made for the shell's surface and builds the ring for it.
    void attach_renderer(std::unique_ptr<render::Renderer> renderer);
    // Forgets the renderer (its context is going away).
    void detach_renderer();

    // --- actions.cpp ---
    void dispatch_action(Action action);
    void show_context_menu();
    void toggle_fullscreen();
    void toggle_subtitles();
    // The mute toggle; it saves through save_settings like every other change, so an engine that
    // does not persist its settings never writes them.
    void toggle_mute();

    // --- prefetch.cpp ---
    void request_prefetch();
    // The targets and the ordered wants request_prefetch hands the pool, with the pass's bookkeeping.
    std::vector<decode_pool::Want> plan_prefetch();
    std::vector<std::size_t> fulls_wanted() const;
    std::vector<std::size_t> prefetch_fulls() const;
    std::optional<std::size_t> sharpen_candidate() const;
    std::vector<std::size_t> full_res_window(std::size_t radius) const;
    bool full_res_eligible(std::size_t item) const;
    bool fit_stash_covers(std::size_t item) const;
    std::pair<std::uint32_t, std::uint32_t> derive_fit_box(std::size_t item, std::uint32_t width,
                                                           std::uint32_t height) const;
    bool is_raw_item(std::size_t item) const;
    std::uint64_t slot_bytes_estimate() const;
    // How many display targets the ring can hold beside the full-resolution images of the window.
    std::size_t target_room() const;
    RepKind primary_rep() const;
    // The representation the full-resolution window asks for beside the primary one: Original in fit
    // mode, a Fit of the surface otherwise; none without a surface size outside fit mode.
    std::optional<RepKind> secondary_rep() const;
    // Whether the item lies in the full-resolution window around the cursor (the setting's radius).
    bool in_full_res_window(std::size_t item) const;
    bool fit_mode() const;
    std::optional<decode::FitBox> display_fit_box() const;
    bool held_nav() const;
    bool sharpen_allowed() const;
    bool strip_visible() const;
    bool sideways(std::size_t item) const;
    std::uint32_t top_inset_bits() const {
        return std::bit_cast<std::uint32_t>(static_cast<float>(view.content_top_inset));
    }
    void collect_outcomes();
    bool is_stale(const Outcome& outcome) const;

    // --- intake.cpp ---
    void drain_results();
    void mark_resolved(std::size_t item);
    void perf_note_full(std::size_t item);
    bool undersized(const decode::DecodedImage& image) const;
    // Renderer::upload_slot, timed as "upload"; true without a renderer.
    [[nodiscard]] bool upload(std::size_t slot, const decode::DecodedImage& image, const SlotIdentity& identity);
    // The staged upload: one more step (one a tick); true when that step put the image in its slot.
    // Dropping it frees its reservation.
    bool step_staged_upload();
    void drop_staged_upload();
    // Lets go of the secondary images of items the full-resolution window has left: their slots
    // (other than the one on screen), their upload in steps, and their decodes waiting for upload.
    void release_left_full_res();
    // The pictures outside a window the user's pace has narrowed (paced_window) and not on screen:
    // their slots are freed and their decoded images waiting for upload dropped.
    void release_outside_pace();
    // The prefetch window for the user's pace: the ring's whole window while a key is held.
    std::pair<std::size_t, std::size_t> read_window() const;
    bool window_narrowed() const;
    // Notes the time of a move made now for the pace.
    void note_move_pace();
    // Whether the picture of `item` goes into its slot a slice a tick: while a navigation key is held,
    // but for the picture a press waits for before the hold repeats.
    bool slices_upload_of(std::size_t item) const;
    // The primary image of `item` is now resident in `slot`: preview bookkeeping, and the present
    // target shown from it.
    void took_in_primary(std::size_t item, std::size_t slot, const decode::DecodedImage& image);
    // Hands the renderer the ring's free slots, whose textures it may reuse for the next upload.
    void release_free_slots();
    // Before a picture goes into the ring while a navigation key is held: when the renderer would have
    // to make new texture storage for it, a picture the ring keeps that no target wants any more (one
    // the hold has left behind) and whose texture has that storage is let go of, and its texture is
    // filled instead. New storage is zero-filled by the driver page by page: with the software
    // rasteriser a stall of one frame or more, where filling a texture costs only the copy.
    void give_storage_to(const decode::DecodedImage& image, RepKind rep);
    // While a navigation key is held in the Fit mode, the pictures share texture storage whatever their
    // shape, up to the fit box (Renderer::set_shared_storage), so that a picture left behind can give
    // its texture to the pictures ahead; otherwise each has storage of its own size.
    void share_storage_while_held();
    // A navigation key is held and its hold delay is over, or will be within `lead`: the hold steps on
    // by itself.
    bool hold_repeating(Duration lead = Duration::zero()) const;
    // Whether a picture the ring holds has been left behind (no target wants it, none is shown): its
    // texture can go to a picture ahead (give_storage_to).
    bool picture_left_behind() const;
    // Whether `slot` holds a picture of `rep` left behind: resident, neither shown nor moved to, and
    // wanted by no target.
    bool slot_left_behind(std::size_t slot, RepKind rep) const;
    // Charges a slot just filled with what its texture takes, when that is more than its pixels (shared
    // storage).
    void charge_texture(std::size_t item, RepKind rep, std::size_t slot, std::uint64_t cost);
    // Tells the renderer how many bytes of the image budget the ring and the stashes leave unused:
    // the textures it keeps for reuse stay within them.
    void limit_renderer_spares();
    // The byte budget a new ring gets: the image budget less what the decode pool and the recycled
    // pixel buffers may hold beside it.
    std::uint64_t ring_budget() const;

    // --- retry.cpp ---
    void retry_fail(std::size_t item);
    void retry_recover(std::size_t item);
    bool strip_near(std::size_t item) const;

    // --- thumbs.cpp ---
    // A display decode's image, after it was used: kept as a thumbnail when the strip wants it.
    void thumbs_capture(std::size_t item, decode::DecodedImage image);
    void on_thumbs_opened();
    void toggle_thumbnails();
    // The strip's viewport (bridge): stored, the cache rebalanced, prefetch asked again.
    void set_thumb_viewport(ThumbViewport viewport);
    // A click on a strip cell.
    void thumb_jump(std::size_t index);

    // --- present.cpp ---
    RepKind present_kind(std::size_t item) const;
    bool present_item(std::size_t item, std::size_t slot);
    void present_failed(std::size_t item);
    // Sets or drops the displayed video's media record from the presented item's poster facts.
    void update_media_record(std::size_t item);
    // The "Video codec" row of the item's probed details; empty when none.
    std::string probed_codec(std::size_t item) const;
    bool try_present_target();
    bool try_gpu_derive_fit();
    void load_current_sync();
    InitialImage initial_image();
    void rebuild_ring(bool compact);
    void invalidate_content();
    void reconcile_zoom_rep();
    void sync_stash_external();
    void refresh_title();
    void apply_item_view(std::size_t item);
    void clear_fit_stashes();
    void record_decode_failure(std::size_t item, const decode::DecodeError& error);
    void forget_drawn_panels();

    // --- disk_check.cpp ---
    // The item's file looked at once for this show (later calls for the same item answer from that
    // look): a file changed since its pictures were read has them forgotten, one gone is recorded as
    // failed.
    OnDisk check_on_disk(std::size_t item);
    // Forgets whatever was read of the item's file: ring slots, results waiting, a picture being
    // uploaded, the fit stash, a recorded failure, its facts and caches.
    void forget_item_reads(std::size_t item);
    // Takes in the file states of display results: drops those read from another state of the file
    // than the one the current show found, and forgets what the engine holds of an item read from
    // another state than a new result.
    void screen_reads(std::vector<Outcome>& outcomes);
    // A decode on this thread just read the item: it read the file as the show's look found it.
    void note_sync_read(std::size_t item);

    // --- view.cpp ---
    void rescale_overlays();
    void set_scale_mode(render::ScaleMode mode);
    void zoom_step(float factor);
    void zoom_about_cursor(float factor);
    void pan_by_pixels(float dx, float dy);
    void rotate(bool clockwise);
    // Pans or zooms for every held Hold key; true when the view moved.
    bool apply_view_holds(Instant now);
    // Left and right seek instead of panning: a video is showing that cannot pan sideways.
    bool pan_keys_seek() const;
    // A fresh press of left or right: one seek now when they seek.
    void seek_on_pan_press(Instant now);
    void refresh_cursor();
    void set_content_top_inset(std::uint32_t inset);
    // The toolbar's press-and-hold control: a navigation action moves at once and then repeats
    // while held (hold-to-advance); end_pointer_nav releases it.
    void begin_pointer_nav(Action action);
    void end_pointer_nav();

    // --- hold.cpp ---
    void toggle_slideshow();
    void adjust_slideshow(std::int32_t steps);
    std::string slideshow_interval_display() const;

    // --- nav.cpp ---
    void advance(std::uint8_t direction);
    void nav_press(KzKey key, Action action);
    // A press of a navigation direction: moves now, or leaves the move to the frame loop while the
    // last one is still loading.
    void move_or_defer(std::uint8_t direction);
    // Whether the last move's target has been loading for kNavPatience without reaching the screen:
    // the next move may then go on past it.
    bool move_overdue() const;
    // The frame loop's half of a press that came while the last move was loading: made once that move
    // is on screen or overdue.
    void step_deferred_press();
    // Whether a Next press stands at the end of a list a folder scan is still growing: it waits for
    // the next item rather than wrapping to the first.
    bool next_waits_for_scan(std::uint8_t direction) const;

    // --- open.cpp ---
    // Carries out an open plan: a file list now, a folder or an archive by queuing its start.
    void open_plan(open::OpenPlan plan, std::optional<std::filesystem::path> cursor);
    void open_dir_at(std::filesystem::path folder, std::optional<std::filesystem::path> cursor);
    // Asks the shell for its empty-state card unless a scan is about to fill the window.
    void show_open_hint();
    // The launch's start item in the first list opened; none for every later one.
    std::optional<std::size_t> take_launch_start(const source::ItemSource& source);
    void rebuild_playlist(source::SharedSource source, std::filesystem::path root,
                          std::optional<std::filesystem::path> scan_root, bool recursive, std::size_t start);
    void extend_playlist(source::SharedSource source);
    void enter_empty_state();
    // Forgets everything kept per item index (the indices now mean other items).
    void clear_item_state();

    // --- dir_scan.cpp ---
    // Starts the scan thread of BeginDirScan and arms the engine for it.
    void begin_dir_scan(open::OpenPlan::Folders folders, std::optional<std::filesystem::path> cursor);
    // Installs a scan whose thread already runs, superseding the open in progress.
    void arm_dir_scan(DirScanState state);
    ScanPoll poll_dir_scan();
    std::optional<ScanStatus> scan_status() const;
    void cancel_dir_scan();
    void emit_rescan(bool recursive);
    // Makes the PendingOpen of a new open and supersedes the previous one; answers the new id.
    std::uint64_t start_pending_open(OpenKind kind);

    // --- archive_open.cpp ---
    ArchiveOutcome begin_archive_open(std::filesystem::path path, std::optional<SecretString> password);
    ArchiveOutcome poll_archive_load();
    ArchiveOutcome finish_archive_open(source::ArchiveLoadResult result, std::optional<SecretString> used,
                                       std::optional<SecretString> typed, const std::filesystem::path& path);
    void cancel_archive_load();
    std::optional<ArchiveStatus> archive_status() const;
    void remember_archive_password(const SecretString& password);
    std::vector<SecretString> archive_passwords_snapshot() const;
    void clear_archive_passwords();

    // --- compare.cpp ---
    void compare_pin_cmd();
    void compare_toggle_cmd();
    void compare_jump(std::size_t target);
    std::string compare_identity(std::size_t item) const;
    void refind_compare_pin();
    void pin_displayed();

    // --- launch.cpp ---
    void apply_launch_overrides(const LaunchOverrides& overrides);
    // Starts the display decode of the file a launch shows first, before any renderer exists, for a
    // surface of width x height pixels; the pool takes its result when it asks for that decode
    // (first_decode.h). Nothing once a renderer is attached or something is open.
    // With `frame`, when the renderer would draw that picture alone (no info line, inspector or help
    // over it), the decode's thread also draws the first frame on the CPU on `letterbox`
    // (first_frame.h) and hands it, or none, to `frame` there. True when a frame is on its way.
    using FirstFrameSink = std::function<void(std::optional<FirstFrame>)>;
    [[nodiscard]] bool start_first_decode(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                          FirstFrameSink frame = {}, std::array<std::uint8_t, 3> letterbox = {});
    // The same for a launch of a folder: the display decode of its first item, found on the decode's
    // thread from the folder's listing as the launch's scan will find it. With `frame`, as above; it
    // gets none when that item is no still picture.
    [[nodiscard]] bool start_folder_first_decode(const std::filesystem::path& folder, std::uint32_t width,
                                                 std::uint32_t height, FirstFrameSink frame = {},
                                                 std::array<std::uint8_t, 3> letterbox = {});
    std::optional<std::size_t> launch_start_index(const source::ItemSource& source) const;
    // The launch start in a list a scan is still growing: the index once no later item can change
    // it, none while one still could. `complete`: the walk has ended.
    std::optional<std::size_t> settled_launch_start(const source::ItemSource& source, bool complete) const;
    // Whether the launch asks for a start item that no list has used yet.
    bool wants_launch_start() const;
    // Moves the cursor to the launch start once a pending one has settled in the current list.
    void apply_pending_launch_start(bool complete);
    void supersede(std::uint8_t kind);
    void scan_found_no_photos(std::string_view name);

    // --- settings_apply.cpp ---
    void apply_settings(Settings settings);
    void apply_keymap(Keymap keymap);
    void refresh_theme();
    // The effective appearance: the launch theme override, else the setting (system follows os_dark).
    bool theme_is_dark() const;
    void apply_theme_colours(bool dark);
    // The only ways the settings and keymap files are written; nothing happens unless persisting.
    // A failed save of a change the user made is said in a toast (`Toast`); one the engine makes
    // itself (the window frame, the last folder) only on standard error (`Quiet`). Either way the
    // change stays in memory and goes with the next save.
    enum class SaveNotice { Toast, Quiet };
    void save_settings(SaveNotice notice = SaveNotice::Toast);
    // Writes what `record` changed since the file was last read or written; whether it is on disk
    // (always true when not persisting). A failure is kept in prefs.settings_save_failure.
    [[nodiscard]] bool write_settings(const Settings& record);
    // The same for the keymap, with a toast on failure.
    [[nodiscard]] bool save_keymap(const Keymap& keymap);

    // --- panels/commands.cpp ---
    void toggle_info(bool inspector);
    void toggle_help();
    void toggle_panels();
    // --- panels/toast.cpp ---
    void show_toast_icon(std::string_view text, ToastIcon icon);
    // Ticks of the toast's lifetime and of the progress pie; true while either still animates.
    bool tick_toast(Instant now);
    // The shell drew toast `seq` for the first time: its life starts again now, so that a window busy
    // elsewhere when it was shown (a video's frames on a loaded machine) does not spend it unseen.
    void toast_drawn(std::uint64_t seq);
    bool tick_pie(Instant now);
    // Hands the HUD toast to the renderer at the opacity; the pie at its fill, pulse and opacity.
    void push_toast(float alpha);
    void push_pie(float fraction, float pulse, float alpha);
    // Still preparing what the user asked to see: the pie's busy predicate.
    bool pie_busy() const;
    std::string current_decode_error() const;
    // A video the user opened could not be read or played: its card says why, as a picture's does.
    void note_open_failure(std::size_t item, std::string_view reason);
    void show_info_line();
    void hide_info_line();
    void show_overlay();
    // Takes the HUD overlay off the screen and draws.
    void clear_overlay();
    // Shows or hides the info line as the flags and the displayed item now ask.
    bool info_line_wanted() const;
    void refresh_info_line_visibility();
    std::optional<panels::InspectorSnapshot> inspector_snapshot() const;
    std::vector<panels::HelpSection> help_panel() const;
    // The door card when the displayed item is an archive file on disk, presented in the current
    // epoch, whose name does not name a video; none otherwise.
    std::optional<panels::DoorCard> door_card() const;
    // The archive kind of an item on disk whose name does not name a video; none for entries
    // inside archives.
    std::optional<source::ArchiveKind> item_archive_kind(std::size_t item) const;
    // The displayed item is on screen as a door: presented in the current epoch and an archive.
    bool door_presented() const;
    // The play hint for the displayed item: 0 none, 1 motion photo, 2 video; 0 while an animation
    // or motion playback is installed.
    std::uint8_t play_hint_kind() const;
    panels::InfoLineSnapshot info_line_snapshot() const;
    // --- panels/info_line.cpp ---
    // The name of the displayed item's folder on disk; none for archive entries.
    std::optional<std::string> info_folder_name() const;
    std::vector<std::string> info_line_parts(const PhotoMeta& meta) const;
    // The parts joined; none without facts of the presented item.
    std::optional<std::string> info_line_main() const;
    // The parts, then the codec when shown.
    std::optional<std::string> info_line_content() const;
    std::string info_line_codec() const;
    // The badges: a motion photo's "Motion"; an animation (not a motion photo); a video by its name.
    bool info_line_is_live() const;
    bool info_line_is_animated() const;
    bool info_line_is_video() const;
    // The displayed item's file name (its whole name when that is not valid text); empty without one.
    std::string current_file_name() const;
    // The empty-state card: no items, and no folder scan or archive load on the way.
    bool open_panel_visible() const;
    // The surface size; none before the shell gave one.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> surface_size() const;
    // Not with panels hidden; with the line off only during a flash; else when it has text.
    bool info_line_visible() const;
    // --- panels/details.cpp ---
    // The details tab's rows for the displayed item (none without one).
    std::vector<panels::DetailRow> exif_rows() const;
    std::vector<panels::DetailRow> animation_rows(std::size_t item) const;
    // Fills the item's entry of the details map once; a failed read is kept until the item changes.
    void ensure_exif_cached(std::size_t item);
    // Takes in the answer of the worker reading a whole file for its EXIF.
    void poll_exif_read();
    panels::DetailsKey details_key() const;
    // Builds the inspector snapshot when its inputs may have changed; a change queues PanelsChanged.
    void refresh_inspector_snapshot();

    // --- media/commands.cpp ---
    void stop_playback();
    void drain_archive_video_read();
    void request_archive_posters();
    // Cancels the archive entry readers of items the engine has left: all but the current item, the
    // displayed and the playing one and neighbours whose poster is being made; a left item's details
    // probe and poster request go with them (media/archive_posters.cpp).
    void release_left_archive_entries();
    void poll_anim_decode();
    void poll_anim_stream();
    void tick_subtitles();
    std::optional<Instant> tick_playback(Instant now);
    bool tick_frame_step(Instant now);
    std::optional<Instant> maybe_prepare_animation(Instant now);
    void maybe_show_anim_hint(bool holding);
    void toggle_play_pause();
    void frame_step(std::int32_t direction);
    void frame_step_press(KzKey key, Action action);
    void cycle_subtitle_track();
    void cycle_audio_track(bool forward);
    bool has_motion(std::size_t item) const;
    bool video_active_for_displayed() const;
    // --- media/native_reports.cpp ---
    // The shell's reports about the video its own player plays; a report for another session, or
    // while no shell-played video is active, changes nothing.
    void native_video_opened(VideoSessionId session, std::int64_t duration_ms, bool has_audio);
    void native_video_progress(VideoSessionId session, double position_secs, double duration_secs);
    // The video's display size (its aspect places the picture); zero sizes are ignored.
    void native_video_display_size(VideoSessionId session, std::uint32_t width, std::uint32_t height);
    // What the video's pictures hold in the shell's player, once it knows: charged to the image budget
    // instead of the most such a player may hold.
    void native_video_memory(VideoSessionId session, std::uint64_t bytes);
    void native_video_state_changed(VideoSessionId session, std::uint8_t code);
    void native_video_ended(VideoSessionId session);
    // The shell's player ended short of the length the video's container gives: `reason` goes on the
    // item's error card, as a core session's cut stream does.
    void native_video_cut_short(VideoSessionId session, std::string_view reason);
    // A recoverable failure of the displayed item plays it again in a core session, once.
    void native_video_failed(VideoSessionId session, std::string_view message, bool recoverable);
    // The shell-played video of `session`, or none.
    ActiveVideoBackend::Native* native_video(VideoSessionId session);
    // Opens an archive entry's shared reader on a thread for the shell's player (drain_archive_video_read).
    void start_archive_video_read(std::size_t item, VideoSessionId session, bool muted);
    std::shared_ptr<RangeReader> take_pending_video_entry();
    // Facts the shell probed for an archive-held video, as its details until the full probe has run
    // (never over a probe's catalog); the picture's size (0 x 0 unknown) and codec become the item's
    // dimensions and codec in place of its placeholder's.
    void archive_video_meta_ready(std::size_t item, std::string_view codec, std::uint32_t fps_milli,
                                  std::uint64_t duration_ms, bool has_audio, std::uint32_t width = 0,
                                  std::uint32_t height = 0);
    void take_archive_video_picture(std::size_t item, std::string_view codec, std::uint32_t width,
                                    std::uint32_t height);
    // --- media/archive_posters.cpp ---
    void forget_posters_of_old_content();
    std::shared_ptr<RangeReader> take_pending_poster_entry(std::uint64_t request_id);
    void video_poster_ready(std::uint64_t request_id, std::size_t item, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);
    // --- media/media_details.cpp ---
    // Puts a placeholder in the item's details entry and starts its probe, superseding the one in flight.
    void start_details_probe(std::size_t item);
    // Drops the item's details entry while it is a placeholder that no running job will fill.
    void forget_details_placeholder(std::size_t item);
    void poll_details_probe();
    // The Dolby Vision toast, once per item, for a core session whose stream has no base layer.
    void maybe_warn_dovi(std::size_t item);
    // --- media/subtitle_tracks.cpp ---
    // The track catalog of the displayed item's details, once probed.
    const decode::ffmpeg::MediaTrackCatalog* current_catalog() const;
    std::vector<panels::PickerRow> subtitle_picker_rows();
    void select_subtitle_row(std::size_t row);
    void apply_subtitle_choice(const SubtitleChoice& choice);
    bool subtitle_tracks_known() const;
    // --- media/audio_tracks.cpp ---
    const decode::ffmpeg::MediaTrackCatalog* showing_catalog() const;
    std::vector<panels::PickerRow> audio_picker_rows();
    void set_active_audio_row(std::int64_t row);
    // The demuxer stream the shell's player plays (negative: none). The details probe may answer
    // after the player opens: the active track follows the stream once the catalog lists it.
    void set_active_audio_stream(std::int64_t stream);
    void audio_track_switched(std::int64_t row, bool ok);
    std::vector<std::uint8_t> audio_row_av_plist(std::int64_t row) const;
    std::int64_t audio_row_ff_stream(std::int64_t row) const;
    // The demuxer stream of an audio row whichever way the catalog addresses it (a stream index, or
    // an option named by the stream index's digits); -1 when it has none.
    std::int64_t audio_row_stream(std::int64_t row) const;
    // The active track from the reported stream, when the catalog of the item it plays for is there.
    void follow_reported_audio_stream();
    // The shell has said what plays for the video on screen.
    void note_audio_report();
    // An audio key held while the tracks were read, made now that they are (dropped once its video went).
    void make_held_audio_cycle();

    // --- media/playback_control.cpp ---
    // Replaces any playback with one of `anim` and shows its first frame (a nonzero `step` starts
    // paused on that frame, wrapping).
    void install_animation(decode::animation::Animation anim, bool playing, std::int32_t step);
    void present_anim_frame();
    // The end of a motion photo's hold: the playback goes and the still comes back.
    void end_motion_hold();
    // Pauses the playback and moves it by `direction` frames.
    void step_playback(std::int32_t direction);
    // Starts the motion photo's sound from the top, or stops it when muted or there is no clip.
    void start_live_audio(std::size_t item);
    bool current_has_motion() const;
    bool motion_playing() const;
    // --- media/anim_jobs.cpp ---
    void start_animation_decode(std::size_t item, AnimIntent intent);
    void start_live_stream(std::size_t item, AnimIntent intent);
    void install_stream_playback();
    void stream_failed(std::string_view message);
    void cancel_anim_decode();
    // Starts reading an animated image frame by frame from frame `start` (GIF, APNG, animated WebP; not
    // while a test decode is put in). `installed`: for the playback on screen (a seek). False when the
    // item is not such an animation or no thread could be started.
    [[nodiscard]] bool start_image_stream(std::size_t item, AnimIntent intent, std::size_t start, bool installed);
    void poll_image_stream();
    // Hands the frames streamed so far to a new Playback on frame `index` of them.
    void install_image_stream(std::size_t index, bool playing);
    // Gives the reader room for the frames playback has moved past, lets frames behind go once the
    // budget's keep limit is passed, and stops the reader of a finished playback.
    void settle_anim_window();
    // Restarts the playback's reader at frame `frame` of a pass; the frame on screen stays until it comes.
    void seek_anim_window(std::size_t frame);
    // Installs, plays or keeps a finished job's animation as its intent says.
    void act_on_animation(decode::animation::Animation anim, std::size_t item, AnimIntent intent);
    // The pixels of animation frames held: decoded ahead (a prepare stream's, the prepared animation)
    // and playing.
    std::uint64_t prepared_frame_bytes() const;
    // Of those, a motion photo's clip: its stream's frames, its playback's, and those its reader may
    // send before the next tick takes them in.
    std::uint64_t motion_clip_bytes() const;
    // Charges the clip's frames and a few ahead of them, and lets its reader send that far, within
    // motion_room; the frames held are charged (count_prepared_frames) either way.
    void grant_motion_room();
    // Charges those bytes to the ring's budget beside the fit stashes, and lets the ring go of images
    // until it fits beside them.
    void count_prepared_frames();
    // What the image budget leaves a motion photo's clip, counted as video_room counts a video's.
    std::uint64_t motion_room() const;
    // The clip's frames passed that room: the stream and its playback go, the still comes back, and a
    // play or step is told why.
    void clip_cannot_fit(const MotionGate::Refusal& refused);
    // --- media/companion.cpp ---
    // The item's motion clip, looked up once per playlist and cached (also when there is none); none
    // and nothing cached while its folder is being listed on a worker.
    std::optional<std::filesystem::path> live_motion_path(std::size_t item) const;
    // Takes in the folder listings the lookup started on workers, and draws so that it is asked again.
    void poll_companion_listings();

    // --- media/video_start.cpp ---
    // Plays the item on the path its container asks for (the shell's player, its sample-buffer
    // presenter or a core session), stopping any other video first.
    void start_video_session(std::size_t item);
    void stop_video();
    void video_play_pause(std::size_t item);
    // The mute override of the launch, else the setting.
    bool video_mute_choice() const;
    // What the image budget leaves the video's pictures: the ring's budget less what it charges
    // beside its slots for other things and the slot on screen, which it never evicts.
    std::uint64_t video_room() const;
    // The ring's budget less what it charges beside its slots (apart from `own`, counted in those
    // charges) and the slot on screen, which it never evicts.
    std::uint64_t ring_room_beside(std::uint64_t own) const;
    // Lets the ring go of images (never the one on screen), their textures too, until its slots and
    // what it charges beside them fit its budget.
    void fit_ring_to_budget();
    // The most the active video's pictures may hold (decoder, queue, the frame on screen); 0 with none.
    std::uint64_t video_frame_bytes() const;
    // Charges those bytes to the ring's budget, beside the stashes and prepared frames, and lets the
    // ring go of images until it fits beside them.
    void count_video_frames();
    // --- media/video_commands.cpp ---
    // Seeks the active video 2 s (10 s with Shift on the last key press) back or forward.
    void video_seek(bool back);
    // `to_key_frame`: the scrubber is being dragged; the picture lands on the nearest key frame before.
    void video_seek_fraction(float fraction, bool to_key_frame = false);
    // One frame forward (direction > 0) or back; true when a video took the step.
    bool video_frame_step(std::int32_t direction);
    void note_video_seek_intent();
    bool video_playing() const;
    bool video_showing() const;
    // The playhead of the current item's video: a pending seek's target, else the clock.
    std::optional<Duration> video_position() const;
    double video_session_elapsed_secs() const;
    double video_session_duration_secs() const;
    std::optional<std::size_t> displayed_video_item() const;
    // --- media/video_drive.cpp ---
    void poll_video();
    void present_video_frame(const decode::ffmpeg::VideoFrame& frame);
    void video_audio_clock(const AudioClockReport& report);
    VideoPlacement video_placement() const;
    // --- media/video_progress.cpp ---
    std::optional<VideoProgressRow> video_progress_row() const;
    void update_video_progress();
    bool arm_video_line_flash();
    void flash_video_controls();
    void video_position_feedback(Duration position);
    void note_video_position(std::size_t item, Duration position, Duration duration);

    // --- describe/commands.cpp ---
    void poll_text_scan();
    void poll_describe_scan();
    void ensure_text_scan();
    void ensure_describe_scan(std::optional<std::string> question = std::nullopt);
    void ask_describe(std::string question);
    void copy_image_text();
    void copy_recognized(std::size_t item);
    void toggle_image_text();
    void describe_image();
    void ask_image();
    void copy_description();
    // What the recognised-text and description panels show for the displayed item.
    panels::TextPanel text_panel() const;
    panels::DescribePanel describe_panel() const;
    // Drops both jobs (their results are never read), empties both caches and advances both
    // generations: the item indices are about to mean other items.
    void forget_recognition();

    // --- files/commands.cpp ---
    void flush_pending_delete();
    void poll_delete_retry();
    void do_delete(std::size_t item, const std::filesystem::path& path, bool permanent);
    void copy_image();
    void copy_path();
    void copy_image_details();
    void reveal_in_file_manager();
    void save_rotation();
    void delete_to_trash();
    // Asks before a permanent delete; `trash_refusal` says why the Trash could not take the file when
    // that is why it is asked.
    void request_delete_confirm(std::string trash_refusal = {});
    // The question's yes: deletes the file it was about, wherever the list holds it now, or nothing.
    void answer_delete_confirm(const DeleteConfirm& asked);
    void finish_delete(std::size_t item, const std::filesystem::path& path, std::optional<trash::RestoreHandle> handle);
    void undo();
    void undo_delete(UndoAction::Delete& action);
    void undo_rotate(UndoAction::Rotate& action);
    // The first item whose path is `path`.
    std::optional<std::size_t> item_of_path(const std::filesystem::path& path) const;
    // Menu state: a turned JPEG on disk is displayed; the displayed item has a file.
    bool can_save_rotation() const;
    bool can_reveal() const;
    // The item's file changed on disk: its view rotation and everything cached about it go, and it
    // is decoded afresh (at once when displayed).
    void reload_changed_file(std::size_t item);
    void open_picker(bool folders);

    // --- folder_tree/commands.cpp ---
    void toggle_folder_tree();
    void open_parent_cmd();
    void open_sibling_cmd(std::int32_t direction);
    void toggle_recursive();
    void toggle_show_archives();
    bool cancel_scan_command();
    void update_tree_hover();
    // Step 18 of the tick: the folder tree beside the viewer and the folder-tree worker.
    void tick_folder_tree(bool holding);
    // What the shell's folder-tree panel shows: the disk tree (else an archive's folders).
    bool tree_is_fs() const;
    std::optional<std::string> fs_tree_parent_name() const;
    std::vector<fs_tree::FsTreeRow> fs_tree_rows() const;
    void fs_tree_open(const std::filesystem::path& folder);
    void fs_tree_toggle(const std::filesystem::path& folder);
    void fs_tree_extend_up();
    void tree_activate(std::size_t row);
    std::optional<std::filesystem::path> current_folder_abs() const;
    // --- folder_tree/disk_tree.cpp ---
    void drive_fs_tree();
    // The shell's folder-tree pane is showing, so each frame drives the disk tree.
    bool fs_tree_driven() const;
    // --- folder_tree/moves.cpp ---
    void rescope_archive(std::string prefix);
    // Polls the tree worker's job: a full tree to show, a sibling folder to open.
    void poll_tree_io();
    // The folder a sibling search starts from and its answer must still match.
    std::filesystem::path sibling_origin() const;
    // Puts `item` on screen at once, the cursor on it (folder moves).
    void go_to_item(std::size_t item);
    const folder_tree::ArchiveFolderIndex& archive_folder_index(const source::SharedSource& whole);
    // --- folder_tree/panel.cpp ---
    void push_folder_tree(std::vector<hud::TreeRow> rows, std::vector<std::optional<folder_tree::TreeTarget>> targets,
                          std::int32_t page, std::optional<hud::TreeHit> hover);
    // A primary press on the canvas: true when it belonged to the folder tree.
    bool folder_tree_click();
    void open_tree_target(const folder_tree::TreeTarget& target);
    // Takes the tree off the screen, forgets its key and draws.
    void drop_tree_panel();
    // --- folder_tree/refresh.cpp ---
    std::string folder_sig() const;
    std::string current_folder_rel(std::size_t item) const;
    folder_tree::SharedCounts folder_counts();
    void show_folder_tree_mode(bool lite_only);
    void refresh_folder_tree(bool holding);
    void refresh_tree_visibility();

    // Field groups, by owner.
    InputState input;
    ContentState content;
    PipelineState pipeline;
    TimeState time;
    ViewState view;
    SurfaceState surface;
    PanelState panels;
    MediaState media;
    PrefsState prefs;
    EffectQueue effects;

    // The engine's own time: `input.event_time`.
    Instant now() const { return input.event_time; }
    const source::ItemSource& src() const { return *content.source; }

private:
    AppCore() = default;
};

}  // namespace kz::engine
