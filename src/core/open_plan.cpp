/*
 * Turns a request into a plan from the path text alone, and names a file to start on just when a
 * single file was asked for.
 */
#include "core/open_plan.h"

#include "common/path_parts.h"

namespace kz::open {

PlannedOpen plan(const OpenSource& source) {
    if (auto* files = std::get_if<OpenSource::Files>(&source.request)) {
        if (files->paths.size() == 1) {
            auto parent = path_parent(files->paths[0]);
            // A lone path with no parent, or an empty one, falls through to the plain file list
            // and gets no cursor.
            if (parent && !parent->empty()) {
                return {OpenPlan{OpenPlan::Folders{{*parent}, false}}, files->paths[0]};
            }
        }
        return {OpenPlan{OpenPlan::Files{files->paths}}, std::nullopt};
    }
    if (auto* folder = std::get_if<OpenSource::Folder>(&source.request)) {
        return {OpenPlan{OpenPlan::Folders{{folder->path}, true}}, std::nullopt};
    }
    if (auto* archive = std::get_if<OpenSource::Archive>(&source.request)) {
        return {OpenPlan{OpenPlan::Archive{archive->path}}, std::nullopt};
    }
    return {OpenPlan{OpenPlan::Files{}}, std::nullopt};
}

}  // namespace kz::open
