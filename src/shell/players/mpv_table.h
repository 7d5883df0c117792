#pragma once
// The entry points of kz_mpv.so (common/plugin_loader.h): libmpv and the fifty-odd libraries behind it
// are mapped only when the first video plays, never at start-up. The table is libmpv's own API, so the
// player is written against mpv's headers and calls through these pointers.

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <mpv/stream_cb.h>

namespace kz::shell {

struct MpvTable {
    decltype(&mpv_create) create;
    decltype(&mpv_initialize) initialize;
    decltype(&mpv_terminate_destroy) terminate_destroy;
    decltype(&mpv_set_option_string) set_option_string;
    decltype(&mpv_command) command;
    decltype(&mpv_command_async) command_async;
    decltype(&mpv_set_property) set_property;
    decltype(&mpv_set_property_string) set_property_string;
    decltype(&mpv_get_property) get_property;
    decltype(&mpv_get_property_string) get_property_string;
    decltype(&mpv_free) free;
    decltype(&mpv_observe_property) observe_property;
    decltype(&mpv_wait_event) wait_event;
    decltype(&mpv_set_wakeup_callback) set_wakeup_callback;
    decltype(&mpv_error_string) error_string;
    decltype(&mpv_stream_cb_add_ro) stream_cb_add_ro;
    decltype(&mpv_render_context_create) render_context_create;
    decltype(&mpv_render_context_set_update_callback) render_context_set_update_callback;
    decltype(&mpv_render_context_update) render_context_update;
    decltype(&mpv_render_context_render) render_context_render;
    decltype(&mpv_render_context_free) render_context_free;
    decltype(&mpv_set_property_async) set_property_async;
    decltype(&mpv_get_property_async) get_property_async;
    decltype(&mpv_free_node_contents) free_node_contents;
    decltype(&mpv_hook_add) hook_add;
    decltype(&mpv_hook_continue) hook_continue;
    decltype(&mpv_render_context_get_info) render_context_get_info;
    decltype(&mpv_get_time_us) get_time_us;
};

}  // namespace kz::shell
