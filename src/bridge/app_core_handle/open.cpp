// Opening paths, launch paths, and the dialogs of the two slow opens: the bridge turns the paths the
// shell hands over into one open request (folder, archive or files), lets the engine plan it, and at
// every tick turns the folder scan's and archive load's states into the scanning, loading and password
// dialogs and errors. Planning, scanning and loading are the engine's.

#include "cli/cli.h"
#include "common/utf8.h"
#include "source/archive_kind.h"

#include "bridge/app_core_handle.h"
#include "common/overloaded.h"

namespace kz::bridge {

namespace {

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// The file name for the password prompt; "this archive" when there is none or it is not UTF-8.
std::string prompt_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !is_utf8(name)) return "this archive";
    return name;
}

// A launch path made absolute against the working folder without asking the file system: "." and
// empty components and a trailing slash go, ".." takes the name before it away, and every name keeps
// its bytes. Everything downstream (the folder tree's rows, the copied path, the remembered folder)
// wants absolute paths; "." would stay "." in all of them. A path the working folder cannot be read
// for stays as given.
std::filesystem::path absolute_launch_path(const std::filesystem::path& given) {
    if (given.empty()) return given;
    std::error_code ec;
    std::filesystem::path p = given.is_absolute() ? given : std::filesystem::absolute(given, ec);
    if (ec) return given;
    p = p.lexically_normal();
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "/a/b/" is "/a/b"
    return p;
}

}  // namespace

open::OpenSource AppCoreHandle::classify_paths(const std::vector<std::string>& given) {
    std::vector<std::filesystem::path> paths;
    for (const auto& p : given)
        if (!p.empty()) paths.emplace_back(p);
    if (paths.empty()) return {open::OpenSource::Nothing{}};
    if (paths.size() == 1) {
        if (is_folder(paths.front())) return {open::OpenSource::Folder{paths.front()}};
        if (source::kind::archive_kind(paths.front())) return {open::OpenSource::Archive{paths.front()}};
        return {open::OpenSource::Files{std::move(paths)}};  // known not to be a folder
    }
    std::vector<std::filesystem::path> files;
    for (const auto& p : paths)
        if (!is_folder(p)) files.push_back(p);
    if (!files.empty()) return {open::OpenSource::Files{std::move(files)}};
    return {open::OpenSource::Folder{paths.front()}};
}

void AppCoreHandle::open_list(const std::vector<std::string>& paths, std::optional<bool> recursive) {
    stamp();
    const open::OpenSource request = classify_paths(paths);
    if (std::holds_alternative<open::OpenSource::Nothing>(request.request)) return;
    open::PlannedOpen planned = open::plan(request);
    // The choice is about folders the user opened; one file opens its own folder one level deep.
    const bool folder_asked = std::holds_alternative<open::OpenSource::Folder>(request.request);
    if (auto* folders = std::get_if<open::OpenPlan::Folders>(&planned.plan.what); folders && recursive && folder_asked)
        folders->recursive = *recursive;
    core_->open_plan(std::move(planned.plan), std::move(planned.cursor));
}

void AppCoreHandle::open_path(std::string_view path) { open_list({std::string(path)}, std::nullopt); }

void AppCoreHandle::open_paths(std::vector<std::string> paths) { open_list(paths, std::nullopt); }

void AppCoreHandle::apply_launch_args(std::vector<std::string> args, std::string version) {
    auto cli = cli::parse_from(args, version);
    if (!cli) return;  // the preflight has already told the user
    core_->apply_launch_overrides(cli->to_overrides());
    if (cli->metrics) core_->pipeline.stage_times.enable();
    std::vector<std::string> paths;
    for (const auto& p : cli->launch_paths()) paths.push_back(absolute_launch_path(p).native());
    pending_launch_paths_ = paths;
    launch_paths_ = std::move(paths);
}

bool AppCoreHandle::open_launch_paths() {
    if (pending_launch_paths_.empty()) return false;
    const std::vector<std::string> paths = std::exchange(pending_launch_paths_, {});
    std::optional<bool> recursive = core_->prefs.settings.recursive;
    if (core_->input.launch && core_->input.launch->recursive) recursive = core_->input.launch->recursive;
    open_list(paths, recursive);
    return true;
}

bool AppCoreHandle::prepare_first_picture(std::uint32_t width, std::uint32_t height, std::function<void()> frame_ready) {
    if (pending_launch_paths_.size() != 1) return false;
    // Only a file opened with its folder, or a folder, gets its picture from the pool; an archive or a
    // list of files starts elsewhere.
    const open::PlannedOpen planned = open::plan(classify_paths(pending_launch_paths_));
    const auto* folders = std::get_if<open::OpenPlan::Folders>(&planned.plan.what);
    if (!folders || (!planned.cursor && folders->folders.size() != 1)) return false;
    engine::AppCore::FirstFrameSink sink;
    if (frame_ready)
        sink = [slot = first_frame_, ready = std::move(frame_ready)](std::optional<engine::FirstFrame> frame) {
            {
                std::lock_guard lock(slot->mu);
                slot->frame = std::move(frame);
            }
            ready();
        };
    const std::uint32_t rgb = effective_letterbox_rgb();
    const std::array<std::uint8_t, 3> letterbox{static_cast<std::uint8_t>(rgb >> 16),
                                                static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
    if (!planned.cursor)
        return core_->start_folder_first_decode(folders->folders.front(), width, height, std::move(sink), letterbox);
    return core_->start_first_decode(*planned.cursor, width, height, std::move(sink), letterbox);
}

std::optional<engine::FirstFrame> AppCoreHandle::take_first_frame() {
    std::lock_guard lock(first_frame_->mu);
    return std::exchange(first_frame_->frame, std::nullopt);
}

bool AppCoreHandle::first_picture_pending() const {
    if (launch_paths_.empty()) return false;
    if (!pending_launch_paths_.empty()) return true;  // the window has not opened them yet
    const engine::ContentState& content = core_->content;
    if (content.presented_epoch) return false;  // whatever the item is, it is on screen
    if (shown_dialog_) return false;
    if (content.pending_open || content.dir_scan || content.archive_open) return true;
    using Code = engine::CoreEffect::Code;
    if (core_->effects.contains(Code::BeginDirScan) || core_->effects.contains(Code::BeginArchiveOpen)) return true;
    // The list is there and its current item is still decoding; an open that ended without a list
    // (nothing found, a failure) waits for nothing.
    return content.playlist.len > 0 && content.nav_target.has_value();
}

std::size_t AppCoreHandle::launch_path_count() const { return launch_paths_.size(); }

std::string AppCoreHandle::launch_path_at(std::size_t index) const {
    return index < launch_paths_.size() ? launch_paths_[index] : std::string();
}

DialogProgressFfi AppCoreHandle::dialog_progress() const {
    DialogProgressFfi out;
    if (auto archive = core_->archive_status()) out.fraction = archive->fraction;
    if (auto scan = core_->scan_status()) {
        out.found = scan->found;
        out.current_dir = scan->current_folder;
    }
    return out;
}

bool AppCoreHandle::scan_pill_visible() const {
    auto scan = core_->scan_status();
    return scan && scan->show;
}

std::string AppCoreHandle::scan_pill_name() const {
    auto scan = core_->scan_status();
    return scan ? scan->label : std::string();
}

std::string AppCoreHandle::scan_pill_current() const {
    auto scan = core_->scan_status();
    return scan ? scan->current_folder : std::string();
}

std::int64_t AppCoreHandle::scan_pill_found() const {
    auto scan = core_->scan_status();
    return scan ? static_cast<std::int64_t>(scan->found) : 0;
}

void AppCoreHandle::scan_pill_cancel() {
    stamp();
    core_->dispatch_action(engine::Action::CancelScan);
}

bool AppCoreHandle::password_or_loading_up() const {
    return shown_dialog_ == engine::DialogKind::Password || shown_dialog_ == engine::DialogKind::Loading;
}

void AppCoreHandle::apply_archive_outcome(engine::ArchiveOutcome outcome) {
    using O = engine::ArchiveOutcome;
    auto& effects = core_->effects;
    std::visit(Overloaded{
                   [](O::Pending&) {},
                   [&](O::Opened&) {
                       if (password_or_loading_up()) effects.push(engine::CoreEffect::CloseDialog{});
                   },
                   [&](O::NeedPassword& o) {
                       password_error_ = o.incorrect ? "Incorrect password. Please try again." : "";
                       dialog_message_ = "Enter the password for\n“" + prompt_name(o.path) + "”";
                       effects.push(engine::CoreEffect::ShowDialog{engine::DialogKind::Password});
                   },
                   [&](O::Failed& o) {
                       if (password_or_loading_up()) effects.push(engine::CoreEffect::CloseDialog{});
                       effects.push(engine::CoreEffect::ReportError{o.error.user_message()});
                   },
                   [&](O::Abandoned&) {
                       if (shown_dialog_ == engine::DialogKind::Loading)
                           effects.push(engine::CoreEffect::CloseDialog{});
                   },
               },
               outcome.what);
}

void AppCoreHandle::poll_open_work() {
    const engine::ScanPoll scan = core_->poll_dir_scan();
    if (scan.finished && shown_dialog_ == engine::DialogKind::Scanning)
        core_->effects.push(engine::CoreEffect::CloseDialog{});
    if (scan.label) core_->scan_found_no_photos(*scan.label);
    apply_archive_outcome(core_->poll_archive_load());
    if (auto status = core_->archive_status(); status && status->show && shown_dialog_ != engine::DialogKind::Loading) {
        dialog_message_ = "Opening “" + status->name + "”…";
        core_->effects.push(engine::CoreEffect::ShowDialog{engine::DialogKind::Loading});
    }
}

}  // namespace kz::bridge
