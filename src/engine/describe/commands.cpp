// Text recognition and image description of the displayed item. The recognition and description
// work fills these in; until then no job starts, so the polls find nothing.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::poll_text_scan() {}
void AppCore::poll_describe_scan() {}
void AppCore::poll_details_probe() {}
void AppCore::ensure_text_scan() {}
void AppCore::ensure_describe_scan() {}
void AppCore::ask_describe(std::string) {}
void AppCore::copy_image_text() {}
void AppCore::toggle_image_text() {}
void AppCore::describe_image() {}
void AppCore::ask_image() { effects.push(CoreEffect::ShowDialog{DialogKind::AskImage}); }
void AppCore::copy_description() {}

}  // namespace kz::engine
