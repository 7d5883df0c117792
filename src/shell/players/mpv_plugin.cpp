// kz_mpv.so: libmpv's entry points as the player's table (players/mpv_table.h).
#include "common/plugin_loader.h"
#include "shell/players/mpv_table.h"

// Hands out a table of pointers to libmpv's functions, through which the player can call the
// library. Entries are matched to the fields of MpvTable by position alone, so their order must
// follow that struct. The table is static, so the returned pointer stays valid while the plugin is
// loaded.
KZ_PLUGIN_TABLE {
    static const kz::shell::MpvTable table{
        &mpv_create,
        &mpv_initialize,
        &mpv_terminate_destroy,
        &mpv_set_option_string,
        &mpv_command,
        &mpv_command_async,
        &mpv_set_property,
        &mpv_set_property_string,
        &mpv_get_property,
        &mpv_get_property_string,
        &mpv_free,
        &mpv_observe_property,
        &mpv_wait_event,
        &mpv_set_wakeup_callback,
        &mpv_error_string,
        &mpv_stream_cb_add_ro,
        &mpv_render_context_create,
        &mpv_render_context_set_update_callback,
        &mpv_render_context_update,
        &mpv_render_context_render,
        &mpv_render_context_free,
        &mpv_set_property_async,
        &mpv_get_property_async,
        &mpv_free_node_contents,
        &mpv_hook_add,
        &mpv_hook_continue,
        &mpv_render_context_get_info,
        &mpv_get_time_us,
    };
    return &table;
}
