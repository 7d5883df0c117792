// The viewer starts without the libraries that only some pictures need: they come with plugins that
// load at first use. This program links what the viewer links, so what the loader maps before main is
// what the viewer maps.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/plugin_loader.h"
#include "decode/decode_entry.h"
#include "decode/ffmpeg/ff_plugin.h"

namespace {

std::vector<std::string> loaded_objects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

const std::vector<std::string> at_start = loaded_objects();  // before main and before any test

// The libraries this program itself names (its DT_NEEDED entries), read from its dynamic section.
std::vector<std::string> needed_by_program() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            auto& names = *static_cast<std::vector<std::string>*>(out);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                const char* strings = nullptr;
                for (const auto* d = dyn; d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
                for (const auto* d = dyn; strings && d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_NEEDED) names.push_back(std::string("/") + (strings + d->d_un.d_val));
            }
            return 1;  // the program is the first object; the rest are its libraries
        },
        &names);
    return names;
}

// libcrypto (kz_crypto.so) is left out: this program's test HTTP server library links it.
const char* const kLoadedAtFirstUse[] = {
    "libbz2",     "liblcms2",     "libheif",   "libjxl",     "libraw",        "librsvg", "libcairo", "libtiff",
    "libOpenEXR", "libtesseract", "liblept",   "libZXing",   "libcurl",       "libmpv",  "libavif",  "libdav1d",
    "libavcodec", "libavformat",  "libavutil", "libswscale", "libswresample", "libgif",  "libwebp"};

// GL functions come straight from libOpenGL, which the window system's GL maps anyway; a loader
// library would be one more object, and the libGL it opens for a GLX context another.
const char* const kNeverLoaded[] = {"libepoxy"};

template <std::size_t N>
std::vector<std::string> matching(const std::vector<std::string>& objects, const char* const (&libraries)[N]) {
    std::vector<std::string> found;
    for (const auto& object : objects)
        for (const char* library : libraries)
            if (object.find(std::string("/") + library) != std::string::npos) found.push_back(object);
    return found;
}

std::vector<std::string> unwanted(const std::vector<std::string>& objects) {
    auto found = matching(objects, kLoadedAtFirstUse);
    for (auto& object : matching(objects, kNeverLoaded)) found.push_back(std::move(object));
    return found;
}

std::vector<std::string> plugins_in(const std::vector<std::string>& objects) {
    std::vector<std::string> found;
    for (const auto& object : objects)
        if (object.find("/kz_") != std::string::npos && object.ends_with(".so")) found.push_back(object);
    return found;
}

TEST(StartupLibraries, NoPluginLibraryIsMappedAtStartAndAJpegDecodeLoadsNoPlugin) {
    const auto needed = needed_by_program();
    EXPECT_GT(needed.size(), 5u);
    EXPECT_EQ(unwanted(needed), std::vector<std::string>{});
    EXPECT_EQ(unwanted(at_start), std::vector<std::string>{}) << "nor any library those libraries need";
    EXPECT_EQ(plugins_in(at_start), std::vector<std::string>{});

    std::ifstream in(std::string(KZ_TEST_DATA) + "/decode/exif_thumb_160x120_orient6.jpg", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    // Tests of this program that ran before may have drawn the overlays' symbols (the SVG plugin).
    const auto before = plugins_in(loaded_objects());
    ASSERT_TRUE(kz::decode::decode_named_bytes("photo.jpg", bytes, kz::decode::FitBox{64, 64}, false));
    EXPECT_EQ(plugins_in(loaded_objects()), before) << "the JPEG decode loads no plugin";
}

TEST(StartupLibraries, AHeifPictureLoadsItsPluginAtFirstUse) {
    std::ifstream in(std::string(KZ_TEST_DATA) + "/decode/exif_make.heic", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    auto image = kz::decode::decode_named_bytes("photo.heic", bytes, std::nullopt, false);
    ASSERT_TRUE(image) << image.error().to_string();
    bool plugin = false;
    for (const auto& object : loaded_objects()) plugin |= object.ends_with("/kz_heif.so");
    EXPECT_TRUE(plugin);
}

TEST(StartupLibraries, FfmpegComesWithItsPluginAtFirstUseAndItsTableIsChecked) {
    ASSERT_TRUE(kz::decode::ffmpeg::ff_available()) << kz::decode::ffmpeg::ff_available().error();
    bool plugin = false, libavformat = false;
    for (const auto& object : loaded_objects()) {
        plugin |= object.ends_with("/kz_ffmpeg.so");
        libavformat |= object.find("/libavformat") != std::string::npos;
    }
    EXPECT_TRUE(plugin);
    EXPECT_TRUE(libavformat);
    // A plugin from another build has other functions in other places: refused, never called.
    const auto stale = kz::plugin::stubs_ready("ffmpeg", "3:0000000000000000000000000000000000000000");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "kz_ffmpeg.so does not belong to this build");
    const auto missing = kz::plugin::stubs_ready("no_such_part", "1:x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("kz_no_such_part.so"), std::string::npos) << missing.error();
}

}  // namespace
