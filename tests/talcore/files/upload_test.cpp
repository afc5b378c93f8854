/*
 * Follows a file from its path to a prepared upload: name and extension, type from content or
 * extension, hash of the bytes, and a small JPEG preview for pictures. The pieces are tested alone
 * first, then together through prepare_upload on real files. A missing preview is not an error,
 * while an unreadable, empty or oversized file is refused with a code and an exact text. The tests
 * at the size limit also measure how much the process has read, which shows when a refusal
 * happens.
 */
#include "files/upload.h"

#include <gtest/gtest.h>

#include "files/fnv1a.h"
#include "files/resize.h"
#include "files_support.h"

namespace {

namespace fs = std::filesystem;
using files::MimeGuess;
using files::PreparedUpload;
using files::UploadError;
using messages::FileKind;
using tal_test::fixture;

// Goes by the view's length, so zero bytes inside a std::string are kept.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(FilesFnv, PublishedVectors) {
  // From the FNV authors' test suite (64-bit FNV-1a).
  struct Case {
    std::string_view text;
    std::uint64_t hash;
  } cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"abc", 0xE71FA2190541574Bull},
      {"foobar", 0x85944171f73967e8ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(files::fnv1a64(bytes(c.text)), c.hash);
  }
  // With no bytes to mix in, the hash is its starting value. Being a static_assert, this also
  // requires the function to stay usable at compile time.
  static_assert(files::fnv1a64(std::span<const std::uint8_t>{}) == files::kFnvOffsetBasis);
}

TEST(FilesSniffMime, ContentFirstThenExtension) {
  // The length is given because the text contains zero bytes and would otherwise end at the first
  // one. The literal is split after \x18 because the "f" that follows is a hex digit and would
  // become part of the escape.
  const std::string ftyp("\0\0\0\x18" "ftypisom\0\0\0\0", 16);
  // A known signature beats the extension: "GIF8" named mp4 is still a GIF. Only when no signature
  // matches does the extension decide, and one outside the known set, such as txt, gives the
  // general type. JPEG needs two bytes, PNG four.
  struct Case {
    std::string content;
    std::string ext;
    MimeGuess expected;
  } cases[] = {
      {"\x89PNG", "txt", {"image/png", FileKind::Image}},
      {"\x89PN", "", {"application/octet-stream", FileKind::Other}},  // too short
      {"\xFF\xD8", "", {"image/jpeg", FileKind::Image}},
      {"GIF8", "mp4", {"image/gif", FileKind::Image}},
      {ftyp, "png", {"video/mp4", FileKind::Video}},
      {ftyp.substr(0, 11), "", {"application/octet-stream", FileKind::Other}},  // ftyp needs 12 bytes
      {"\x1A\x45\xDF\xA3", "", {"video/webm", FileKind::Video}},
      {"x", "png", {"image/png", FileKind::Image}},  // one byte: only the extension can decide
      {"text", "mkv", {"video/mkv", FileKind::Video}},
      {"text", "mov", {"video/mov", FileKind::Video}},
      {"text", "jpg", {"image/jpg", FileKind::Image}},
      {"text", "webp", {"image/webp", FileKind::Image}},
      {"text", "bmp", {"image/bmp", FileKind::Image}},
      {"text", "txt", {"application/octet-stream", FileKind::Other}},
      {"text", "", {"application/octet-stream", FileKind::Other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content) + " ." + c.ext);
    EXPECT_EQ(files::sniff_mime(bytes(c.content), c.ext), c.expected);
  }
}

TEST(FilesUploadName, NameAndExtensionOfThePath) {
  // The name keeps its case, the extension is lowercased. A leading dot alone does not start an
  // extension. A trailing slash or "/." falls back to the folder's name, and a path that leaves no
  // usable name gives "file". Each invalid UTF-8 byte here becomes U+FFFD (EF BF BD).
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/home/u/photo.JPG", "photo.JPG", "jpg"},
      {"clip.MOV", "clip.MOV", "mov"},
      {"/x/.profile", ".profile", ""},
      {"/x/archive.tar.GZ", "archive.tar.GZ", "gz"},
      {"/x/trailing.", "trailing.", ""},
      {"/x/noext", "noext", ""},
      {"/x/ДОКУМЕНТ.ПДФ", "ДОКУМЕНТ.ПДФ", "пдф"},  // full Unicode lowercasing
      {"/x/ΣΟΦΙΑ.ΣΣ", "ΣΟΦΙΑ.ΣΣ", "σς"},       // final sigma
      {"/x/a\xff.b\xfe", "a\xEF\xBF\xBD.b\xEF\xBF\xBD", "b\xEF\xBF\xBD"},
      {"/x/dir/", "dir", ""},
      {"/x/dir/.", "dir", ""},
      {"/x/..", "file", ""},
      {"/", "file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::upload_name(c.path), c.name);
    EXPECT_EQ(files::upload_extension(c.path), c.ext);
  }
}

// Fixtures named as a user would pick them (Pillow made the pictures).
TEST(FilesPrepareUpload, TypesKindsAndPreviews) {
  tal_test::ScratchDir dir;
  // Creates the file and returns its path, so building the table below also fills the folder.
  // copy_file without options fails if the target exists, so every copied row needs a name of its
  // own.
  auto copy = [&](const std::string& from, const std::string& as) {
    fs::copy_file(fixture(from), dir.path() / as);
    return dir.path() / as;
  };
  auto make = [&](const std::string& as, const std::string& content) {
    tal_test::write_file(dir.path() / as, content);
    return dir.path() / as;
  };
  // The picture kind does not promise a preview: notes.txt has the PNG signature and is typed as
  // an image, but it cannot be decoded, so the upload succeeds without one. The WebP copy without
  // an extension shows that WebP is recognised by its extension and not by its content.
  struct Case {
    fs::path path;
    const char* mime;
    FileKind kind;
    bool thumb;
  } cases[] = {
      {copy("photo.jpg", "IMG_0001.JPG"), "image/jpeg", FileKind::Image, true},
      {copy("small.png", "small.png"), "image/png", FileKind::Image, true},
      {copy("anim.gif", "anim.gif"), "image/gif", FileKind::Image, true},
      {copy("pic.webp", "pic.webp"), "image/webp", FileKind::Image, true},
      {copy("pic.webp", "pic-no-ext"), "application/octet-stream", FileKind::Other, false},
      {copy("pic.bmp", "pic.bmp"), "image/bmp", FileKind::Image, true},
      {copy("small.png", "photo.jpg"), "image/png", FileKind::Image, true},  // content wins
      {make("clip.mov", std::string("\0\0\0\x18" "ftypqt  \0\0\0\0", 16)), "video/mp4", FileKind::Video, false},
      {make("clip.MOV", "not a movie header"), "video/mov", FileKind::Video, false},
      {make("notes.txt", "\x89PNG but really text\n"), "image/png", FileKind::Image, false},
      {make("x.PNG", "x"), "image/png", FileKind::Image, false},
      {make(".profile", "export A=1\n"), "application/octet-stream", FileKind::Other, false},
      // A tiny PNG declaring 60000 x 60000: typed as a picture, but no preview.
      {copy("huge.png", "huge.png"), "image/png", FileKind::Image, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const auto up = files::prepare_upload(c.path);
    ASSERT_TRUE(up) << up.error().text;
    EXPECT_EQ(up->name, c.path.filename().string());
    EXPECT_EQ(up->mime, c.mime);
    EXPECT_EQ(up->kind, c.kind);
    EXPECT_EQ(up->thumb.has_value(), c.thumb);
    const auto content = tal_test::read_bytes(c.path);
    EXPECT_EQ(up->data, content);
    EXPECT_EQ(up->hash, files::fnv1a64(content));
  }
}

// Looks at every FF xx pair for a frame header. C4, C8 and CC lie in the same range but do not
// start a frame; C4 carries Huffman tables, which ordinary baseline files contain, so without the
// exception they would be rejected. Compressed data cannot imitate a marker, as FF is followed
// there by 00 or a restart marker. Without any frame header the answer is false.
bool is_baseline_jpeg(std::span<const std::uint8_t> jpeg) {
  bool sof0 = false;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    const std::uint8_t m = jpeg[i + 1];
    if (m == 0xC0) sof0 = true;
    if (m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;  // any other SOF
  }
  return sof0;
}

TEST(FilesPrepareUpload, PreviewsFitTheLadderAndAreBaseline) {
  tal_test::ScratchDir dir;
  struct Case {
    const char* fixture;
    int width, height;  // expected preview size; 0: one of the smaller steps
  } cases[] = {
      {"photo.jpg", 256, 192},
      {"small.png", 256, 128},  // 40 x 20 enlarged to touch the box
      {"blocks.jpg", 0, 0},     // too much detail for 256 px in 16 KiB
      {"pic.bmp", 256, 132},
      {"progressive.jpg", 256, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto up = files::prepare_upload(fixture(c.fixture));
    ASSERT_TRUE(up);
    ASSERT_TRUE(up->thumb);
    EXPECT_LE(up->thumb->size(), files::kMaxPreviewBytes);
    EXPECT_TRUE(is_baseline_jpeg(*up->thumb));
    const auto out = dir.path() / (std::string(c.fixture) + ".thumb.jpg");
    tal_test::write_bytes(out, *up->thumb);
    const auto info = tal_test::pillow("info '" + out.string() + "'");
    ASSERT_FALSE(info.is_null());
    EXPECT_EQ(info["format"], "JPEG");
    EXPECT_FALSE(info["progressive"].get<bool>());
    if (c.width) {
      EXPECT_EQ(info["width"], c.width);
      EXPECT_EQ(info["height"], c.height);
    } else {
      // Which step is reached depends on how many bytes the encoder produces, so any step below
      // 256 is accepted. The heights are three quarters of the widths: 192 gives 144, 64 gives 48.
      const int w = info["width"], h = info["height"];
      EXPECT_LT(w, 256);
      EXPECT_TRUE((w == 192 && h == 144) || (w == 128 && h == 96) || (w == 96 && h == 72) || (w == 64 && h == 48))
          << w << "x" << h;
    }
  }
}

// A fake encoder stands in for the JPEG one and decides by call number which step fits, so the
// order of sizes and qualities can be checked without depending on real compression.
TEST(FilesPreviewLadder, StepsDownUntilTheJpegFits) {
  files::Image picture{400, 300, files::PixelLayout::Rgb8, std::vector<std::uint8_t>(400 * 300 * 3, 90)};
  struct Case {
    const char* name;
    int fitting_step;  // first step whose JPEG fits; 5: none; -1: the encoder fails
    std::optional<std::pair<int, int>> chosen;
    int calls;
  } cases[] = {
      {"first fits", 0, std::pair{256, 192}, 1},
      {"third fits", 2, std::pair{128, 96}, 3},
      {"last fits", 4, std::pair{64, 48}, 5},
      {"none fits", 5, std::nullopt, 5},
      {"encoder fails", -1, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> qualities;
    files::JpegEncoder encoder = [&](const files::Image& img, int quality)
        -> tl::expected<std::vector<std::uint8_t>, files::ImageError> {
      sizes.emplace_back(img.width, img.height);
      qualities.push_back(quality);
      if (c.fitting_step < 0) return tl::unexpected(files::ImageError{files::ImageError::Kind::Broken, "x"});
      // The size was recorded just above, so the step index is the count minus one. With
      // fitting_step 2 the calls have indexes 0, 1 and 2, and the third is the first to fit, at
      // 128 x 96.
      const bool fits = static_cast<int>(sizes.size()) - 1 >= c.fitting_step;
      // A fitting JPEG has exactly the allowed size and the others one byte more, which pins the
      // limit as inclusive.
      std::vector<std::uint8_t> jpeg(fits ? files::kMaxPreviewBytes : files::kMaxPreviewBytes + 1, 1);
      // Marks the JPEG with its call number, so the check below can tell which one was returned.
      jpeg[0] = static_cast<std::uint8_t>(sizes.size());
      return jpeg;
    };
    const auto thumb = files::preview_from_image(picture, encoder);
    EXPECT_EQ(static_cast<int>(sizes.size()), c.calls);
    EXPECT_EQ(thumb.has_value(), c.chosen.has_value());
    if (thumb) {
      EXPECT_EQ(sizes.back(), *c.chosen);
      EXPECT_EQ((*thumb)[0], sizes.size());  // the fitting JPEG itself is kept
    }
    const std::vector<int> ladder = {70, 60, 55, 45, 35};
    // Only the steps tried are compared. A failing encoder stops the ladder after one call,
    // whereas an oversized JPEG leads on to the next step.
    EXPECT_EQ(qualities, std::vector<int>(ladder.begin(), ladder.begin() + static_cast<long>(qualities.size())));
  }
}

TEST(FilesPrepareUpload, RefusalTexts) {
  tal_test::ScratchDir dir;
  tal_test::write_file(dir.path() / "empty.bin", "");
  // A missing path and a folder share the code Unreadable; what tells them apart is the system's
  // error message after the prefix.
  struct Case {
    fs::path path;
    UploadError::Code code;
    const char* text;
  } cases[] = {
      {dir.path() / "missing.bin", UploadError::Code::Unreadable, "не прочитать: No such file or directory"},
      {dir.path(), UploadError::Code::Unreadable, "не прочитать: Is a directory"},
      {dir.path() / "empty.bin", UploadError::Code::Empty, "файл пустой"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto up = files::prepare_upload(c.path);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().code, c.code);
    EXPECT_EQ(up.error().text, c.text);
  }
}

TEST(FilesPrepareUpload, OneByteOverTheLimitIsRefusedWithoutReading) {
  tal_test::ScratchDir dir;
  const auto sparse = dir.path() / "big.bin";
  tal_test::write_file(sparse, "");
  fs::resize_file(sparse, files::kMaxUploadBytes + 1);  // sparse: no blocks on disk

  const std::uint64_t before = tal_test::bytes_read_so_far();
  const auto up = files::prepare_upload(sparse);
  const std::uint64_t read = tal_test::bytes_read_so_far() - before;
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().code, UploadError::Code::TooLarge);
  EXPECT_EQ(up.error().text, "больше 100 МБ");
  // Not zero, because reading the counter is itself counted and the counter covers the whole
  // process. The bound is still far below the size of the file.
  EXPECT_LT(read, 4096u);
}

TEST(FilesPrepareUpload, ExactlyTheLimitIsAccepted) {
  tal_test::ScratchDir dir;
  const auto sparse = dir.path() / "limit.bin";
  tal_test::write_file(sparse, "");
  fs::resize_file(sparse, files::kMaxUploadBytes);
  const std::uint64_t before = tal_test::bytes_read_so_far();
  const auto up = files::prepare_upload(sparse);
  const std::uint64_t read = tal_test::bytes_read_so_far() - before;
  ASSERT_TRUE(up);
  EXPECT_EQ(up->data.size(), files::kMaxUploadBytes);
  // The content is all zeros, which matches no signature, and "bin" is not a known extension.
  EXPECT_EQ(up->kind, FileKind::Other);
  EXPECT_FALSE(up->thumb);
  EXPECT_GE(read, files::kMaxUploadBytes);  // the counter does see whole reads
}

TEST(FilesPrepareUpload, EndlessSourceIsReadOnlyOneByteBeyondTheLimit) {
  const std::uint64_t before = tal_test::bytes_read_so_far();
  // The device reports size 0 yet never ends, so neither the size check nor the emptiness check
  // can rely on the reported size. Only reading one byte past the limit proves that the source is
  // too large.
  const auto up = files::prepare_upload("/dev/zero");  // no size to learn first
  const std::uint64_t read = tal_test::bytes_read_so_far() - before;
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text, "больше 100 МБ");
  EXPECT_GE(read, files::kMaxUploadBytes + 1);
  // The 64 KiB of slack leaves room for the counter's own reads.
  EXPECT_LT(read, files::kMaxUploadBytes + 65'536);
}

TEST(FilesPrepareUpload, HashDependsOnlyOnContent) {
  tal_test::ScratchDir dir;
  tal_test::write_file(dir.path() / "a.txt", "abc");
  fs::create_directories(dir.path() / "sub");
  tal_test::write_file(dir.path() / "sub" / "other name.dat", "abc");
  const auto a = files::prepare_upload(dir.path() / "a.txt");
  // Goes through the other entry point, which must give the same hash. The expected value is that
  // of "abc" in the FNV table above, so neither name nor folder enters the hash.
  const auto b = files::prepare_upload_task(dir.path() / "sub" / "other name.dat");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash, 0xE71FA2190541574Bull);
  EXPECT_EQ(b->hash, a->hash);
  EXPECT_EQ(b->name, "other name.dat");
}

}  // namespace
