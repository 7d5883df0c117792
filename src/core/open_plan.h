#pragma once
// The first step of every open: what the user asked to open becomes a plan for the open step to
// carry out. Pure: nothing here looks at the file system; the caller decides whether a path is a
// file, a folder or an archive.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "source/resolved.h"

namespace kz::open {

// An open request, as the shell or a folder-navigation command makes it.
struct OpenSource {
    struct Nothing {};
    struct Files {
        std::vector<std::filesystem::path> paths;
    };
    struct Folder {
        std::filesystem::path path;
    };
    struct Archive {
        std::filesystem::path path;
    };
    std::variant<Nothing, Files, Folder, Archive> request;
};

struct OpenPlan {
    struct Files {  // open exactly these files
        std::vector<std::filesystem::path> paths;
    };
    struct Folders {  // scan these folders
        std::vector<std::filesystem::path> folders;
        bool recursive = false;
    };
    struct Archive {  // open this archive
        std::filesystem::path path;
    };
    std::variant<Files, Folders, Archive> what;
};

struct PlannedOpen {
    OpenPlan plan;
    // The file to make current once the plan's items are known.
    std::optional<std::filesystem::path> cursor;
};

// One file opens its own folder one level deep with that file first; a folder is scanned
// recursively; several files open as they are.
PlannedOpen plan(const OpenSource& source);

// Cursor resolution is the source's own: the first path equal to the cursor component by component.
using source::resolve_cursor;

}  // namespace kz::open
