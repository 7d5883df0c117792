#include "shell/font_database_reader.h"

#include <QFontDatabase>
#include <QStringList>

#include "shell/catch_exception.h"
#include "shell/trace.h"

namespace kz::shell {

FontDatabaseReader::FontDatabaseReader()
    : thread_([this] {
          // Asking for the families makes Qt read every font; a failure only leaves the read to the
          // first text measured, as without the reader.
          if (const auto error = kz_catch_exception([] { (void)QFontDatabase::families(); }))
              trace("font database: " + *error);
          trace("font database read");
          done_.store(true, std::memory_order_release);
      }) {}

}  // namespace kz::shell
