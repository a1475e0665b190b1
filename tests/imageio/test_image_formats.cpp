// SPDX-License-Identifier: GPL-3.0-or-later
// The format table and the file-name rules: which format a name gets, in any locale.
#include "imageio/image_formats.h"

#include "engine/settings_table.h"

#include <clocale>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace veltane {
namespace {

struct FormatCase {
    const char* path;
    ImageFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.path; }

// Only the file name's last "." counts; no extension is JPEG; case never matters.
TEST(SaveFormat, FollowsTheFileNamesOwnExtension) {
    const FormatCase cases[] = {
        {"x.PNG", ImageFormat::Png},
        {"x.jpeg", ImageFormat::Jpeg},
        {"x.tif", ImageFormat::Tiff},
        {"x.TIFF", ImageFormat::Tiff},
        {"x.bmp", ImageFormat::Bmp},
        {"x.Gif", ImageFormat::Gif},
        {"x.webp", ImageFormat::WebP},
        {"x.AVIF", ImageFormat::Avif},
        {"x.jpe", ImageFormat::Jpeg},
        {"x.unknown", ImageFormat::Jpeg},
        {"/gifs.old/photo.png", ImageFormat::Png},
        {"gifts/photo", ImageFormat::Jpeg},
        {"/photos.bmp/photo", ImageFormat::Jpeg},
        {"a.gif/b", ImageFormat::Jpeg},
        {"dir/.png", ImageFormat::Jpeg},
        {"x.bmp.png", ImageFormat::Png},
        {"x.png~", ImageFormat::Png},
        {"PHOTO.TIF", ImageFormat::Tiff},
        {"photo.final.TIF", ImageFormat::Tiff},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveFormatForPath(c.path), c.format) << c.path;
}

// Under a Turkish locale tolower('I') is not 'i': the rules must not care.
TEST(SaveFormat, NoLocaleChangesTheAnswer) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"tr_TR.UTF-8", "tr_TR.utf8", "az_AZ.UTF-8", "C.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        SCOPED_TRACE(locale);
        EXPECT_EQ(SaveFormatForPath("PHOTO.TIF"), ImageFormat::Tiff);
        EXPECT_EQ(SaveFormatForPath("OUT.GIF"), ImageFormat::Gif);
        EXPECT_EQ(FormatForExtension("TIFF"), ImageFormat::Tiff);
        EXPECT_EQ(AsciiLower("PHOTO.TIF"), "photo.tif");
    }
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(AsciiLower("ÇİI"), "\xC3\x87\xC4\xB0i");  // bytes beyond ASCII are left alone
}

TEST(FileNames, ExtensionAndTaggedNames) {
    struct Case {
        const char* path;
        const char* extension;
        const char* result;
    };
    const Case cases[] = {
        {"photo.jpg", "jpg", "photo_rst.jpg"},   {"dir.v2/photo", "", "dir.v2/photo_rst"},
        {"dir/.png", "", "dir/.png_rst"},        {"a.b.c.TIF", "TIF", "a.b.c_rst.TIF"},
        {"phone.HEIC", "HEIC", "phone_rst.jpg"},  // read, not written: the result is JPEG
        {"gifts/photo", "", "gifts/photo_rst"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(TaggedResultName(c.path, "_rst"), c.result) << c.path;
    }
    EXPECT_EQ(PathWithoutExtension("x/photo.tar.gz"), "x/photo.tar");
    EXPECT_EQ(PathWithoutExtension("x.d/photo"), "x.d/photo");
}

// A format's first suffix leads back to it, and every suffix is lower case and unique.
TEST(FormatTable, SuffixesAreConsistent) {
    std::set<std::string> seen;
    for (const FormatTraits& f : ImageFormats()) {
        EXPECT_EQ(&TraitsOf(f.format), &f) << f.name;
        EXPECT_EQ(SaveFormatForPath(std::string("x.") + SaveFormatSuffix(f.format)), f.format);
        for (const char* suffix : f.suffixes) {
            EXPECT_EQ(AsciiLower(suffix), suffix);
            EXPECT_TRUE(seen.insert(suffix).second) << suffix;
        }
        EXPECT_TRUE(f.reads) << f.name;
        // A format is read and written exactly where its row names the codec's entry point.
        EXPECT_EQ(f.reads, f.decode != nullptr) << f.name;
        EXPECT_EQ(f.writes, f.encode != nullptr) << f.name;
        ASSERT_NE(TraitsOfKind(f.kind), nullptr) << f.name;
        EXPECT_EQ(TraitsOfKind(f.kind)->decode, f.decode) << f.name;
    }
    EXPECT_EQ(TraitsOfKind(ImageKind::Pnm), nullptr);
    EXPECT_EQ(TraitsOfKind(ImageKind::Unknown), nullptr);
    EXPECT_FALSE(WritableExtension("x.heic"));
    EXPECT_TRUE(WritableExtension("x"));
    EXPECT_TRUE(WritableExtension("x.Png"));
    EXPECT_FALSE(WritableExtension("x.ppm"));
}

// The desktop entry offers exactly the types the table reads.
TEST(FormatTable, DesktopEntryListsWhatIsRead) {
    std::ifstream in(VELTANE_SOURCE_DIR "/packaging/veltane.desktop.in");
    ASSERT_TRUE(in) << "desktop entry not found";
    std::string line, mime;
    while (std::getline(in, line))
        if (line.rfind("MimeType=", 0) == 0) mime = line.substr(9);
    std::set<std::string> listed;
    std::stringstream items(mime);
    for (std::string item; std::getline(items, item, ';');)
        if (!item.empty()) listed.insert(item);
    std::set<std::string> read;
    for (const FormatTraits& f : ImageFormats())
        for (const char* type : f.mimeTypes) read.insert(type);
    EXPECT_EQ(listed, read);
}

// The shell completion offers exactly the names the tool reads.
TEST(FormatTable, CompletionOffersWhatIsRead) {
    std::ifstream in(VELTANE_SOURCE_DIR "/packaging/veltane-cli.bash-completion");
    ASSERT_TRUE(in) << "completion not found";
    std::string line, pattern;
    while (std::getline(in, line))
        if (const auto at = line.find("local images='*.@("); at != std::string::npos)
            pattern = line.substr(at + 18, line.rfind(")'") - at - 18);
    ASSERT_FALSE(pattern.empty());
    std::set<std::string> offered;
    std::stringstream alternatives(pattern);
    for (std::string item; std::getline(alternatives, item, '|');) {
        std::string suffix;  // "[jJ][pP][gG]" -> "jpg"
        for (std::size_t i = 0; i + 3 < item.size() + 1 && item[i] == '['; i += 4)
            suffix += item[i + 1];
        offered.insert(suffix);
    }
    std::set<std::string> read;
    for (const FormatTraits& f : ImageFormats())
        for (const char* suffix : f.suffixes) read.insert(suffix);
    EXPECT_EQ(offered, read);
}

// The completion's --set names are the settings table's, so a new setting cannot be forgotten.
TEST(FormatTable, CompletionOffersEverySettingName) {
    std::ifstream in(VELTANE_SOURCE_DIR "/packaging/veltane-cli.bash-completion");
    ASSERT_TRUE(in) << "completion not found";
    std::string line, list;
    while (std::getline(in, line))
        if (const auto at = line.find("local settings='"); at != std::string::npos)
            list = line.substr(at + 16, line.rfind('\'') - at - 16);
    std::set<std::string> offered;
    std::stringstream names(list);
    for (std::string name; names >> name;) offered.insert(name);
    std::set<std::string> table;
    for (const SettingInfo& s : kSettingsTable) table.insert(std::string(s.cliName) + "=");
    EXPECT_EQ(offered, table);
}

}  // namespace
}  // namespace veltane
