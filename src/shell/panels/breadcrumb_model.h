#pragma once
// The rules that cut a folder's absolute path into the breadcrumb bar's segments, and that decide
// which segments may be clicked. Pure functions over native path bytes: nothing here touches the
// file system, and no path is ever decoded, so a crumb's `path` is exactly the bytes a click hands
// back to the core. Names are shown lossy by the bar; they stay bytes here. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace kz::shell {

// One segment of the bar: its label (one path component, or "/" for the root) and the absolute path
// of the folder it stands for, both native bytes.
struct Crumb {
    std::string name;
    std::string path;
    bool operator==(const Crumb&) const = default;
};

namespace folder_breadcrumb {

// The crumbs of a folder path, root first: one per non-empty component after the root crumb. A path
// that does not begin with "/" (a relative or empty one) gives none. Running paths never end in "/".
std::vector<Crumb> crumbs(std::string_view path);

// Whether a crumb with this path may be clicked: not the root nor a top-level folder, and not a
// mount point, where nothing useful is to be opened: /Volumes/<vol>, /mnt/<vol>, and the removable
// media folders /media/<user>/<vol> and /run/media/<user>/<vol> (with the folders above them).
// Folders inside a mount point are clickable.
bool is_interactive(std::string_view path);

}  // namespace folder_breadcrumb
}  // namespace kz::shell
