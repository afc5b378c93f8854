// The emblem pick: a stand-in zenity first on PATH prints the path of a
// photo Pillow made; the file's size is checked before it is read; the
// picture comes back within 256 px and 57,344 bytes as Pillow reads it;
// cancel and a missing zenity change nothing (the latter with its notice).

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake/fake_file_dialog.h"
#include "file_dialog.h"
#include "imagepick/image_pick.h"
#include "run_command.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;

// Polls about every 10 ms for up to 3000 rounds, roughly 30 s, and returns the first outcome. An
// empty result means time ran out, so callers assert on it before reading any field.
std::optional<imagepick::PickOutcome> wait_outcome(imagepick::ImagePick& p) {
  for (int i = 0; i < 3000; ++i) {
    if (auto o = p.poll()) return o;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One photo for every test: 2600 × 1900 of noise at JPEG quality 95 (about
// 5 MB), made by Pillow.
class EmblemPick : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, hence the static members: each test gets a new fixture
  // object but shares this folder and photo.
  static void SetUpTestSuite() {
    dir_ = new tal_test::ScratchDir;
    photo_ = dir_->path() / "photo.jpg";
    // Random noise hardly compresses, so the 14,820,000 raw bytes stay a JPEG of several
    // megabytes. A flat picture of the same dimensions could already fit the emblem's byte budget
    // and prove nothing.
    const auto r = tal_test::run_command(
        {"/usr/bin/python3", "-c",
         "import sys, os\nfrom PIL import Image\n"
         "im = Image.frombytes('RGB', (2600, 1900), os.urandom(2600 * 1900 * 3))\n"
         "im.save(sys.argv[1], quality=95)\n",
         photo_.string()},
        dir_->path(), {}, 120s);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Pillow's reading of a result: "width height format".
  static std::string pillow_reads(const std::vector<std::uint8_t>& bytes) {
    // Each call overwrites the same result.bin. The temporary stream is destroyed at the end of
    // its statement, so the bytes are flushed and the file closed before Python opens it.
    const auto out = dir_->path() / "result.bin";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const auto r = tal_test::run_command(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
         "print(im.width, im.height, im.format)\n",
         out.string()},
        dir_->path(), {}, 60s);
    // im.load() forces the full decode, since Image.open alone reads little more than the header.
    // This is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The photo followed by zeros up to `size` bytes: it still decodes, so
  // only the size check can refuse it.
  static std::filesystem::path padded(std::uint64_t size) {
    // The size is part of the name, so files of different sizes can exist side by side.
    const auto p = dir_->path() / ("padded-" + std::to_string(size) + ".jpg");
    auto bytes = read_all(photo_);
    // A size below the photo's own would cut the picture off instead of padding it; the sizes used
    // here start at 26,214,400, far above it.
    bytes.resize(size, 0);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  static tal_test::ScratchDir* dir_;
  static std::filesystem::path photo_;
};
tal_test::ScratchDir* EmblemPick::dir_ = nullptr;
std::filesystem::path EmblemPick::photo_;

TEST_F(EmblemPick, TheFilterIsImages) {
  const auto r = imagepick::image_request();
  EXPECT_EQ(r.kind, platform::FileDialogKind::OpenOne);
  const auto argv = platform::zenity_argv(r);
  // The label and the patterns must form one single argument, so the whole string is compared.
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--file-filter=Изображения | *.png *.jpg *.jpeg *.gif"), argv.end())
      << ::testing::PrintToString(argv);
}

TEST_F(EmblemPick, PhotoComesBackWithinTheSideAndTheBudget) {
  const std::uint64_t photo_size = std::filesystem::file_size(photo_);
  // Makes sure the input is far over the byte budget; otherwise a loader that returned the file
  // untouched could pass the size check below.
  ASSERT_GT(photo_size, 4'000'000u);
  auto bytes = imagepick::load_emblem(photo_);
  ASSERT_TRUE(bytes);
  EXPECT_LE(bytes->size(), 57'344u);
  int w = 0, h = 0;
  std::string format;
  // Splits Pillow's "width height format" line. If Pillow printed nothing, w and h stay 0 and the
  // width check fails.
  std::istringstream(pillow_reads(*bytes)) >> w >> h >> format;
  EXPECT_GT(w, 0);
  EXPECT_LE(std::max(w, h), 256);
  EXPECT_FALSE(format.empty());
}

TEST_F(EmblemPick, SizeLimitFromTheMetadata) {
  struct Case {
    std::uint64_t size;
    bool accepted;
  };
  // The limit is inclusive: 26,214,400 is 25 × 1024 × 1024 and passes, one byte more is refused.
  // The file at the limit also shows that trailing zeros do not stop the decoder.
  const Case cases[] = {{26'214'400, true}, {26'214'401, false}, {30'000'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto p = padded(c.size);
    EXPECT_EQ(imagepick::load_emblem(p).has_value(), c.accepted);
    std::filesystem::remove(p);
  }
  EXPECT_FALSE(imagepick::load_emblem(dir_->path() / "absent.png"));
  EXPECT_FALSE(imagepick::load_emblem(dir_->path()));  // a folder
  // Five bytes are far below the size limit, so this refusal has to come from decoding, whatever
  // the .png ending says.
  const auto text = dir_->path() / "not-a-picture.png";
  std::ofstream(text) << "hello";
  EXPECT_FALSE(imagepick::load_emblem(text));
}

// A file already under the byte budget still has to be a picture within
// 256 px: a flat 3000 × 2000 PNG (a few KB) comes back shrunk, a small one
// as it is.
TEST_F(EmblemPick, SmallFileWithLargePictureIsShrunk) {
  struct Case {
    int w, h;
    bool same_bytes;
    int want_long_side;
  };
  // 3000 × 2000 is scaled by 256/3000, which gives a long side of 256. 200 × 120 already fits, so
  // its bytes must come back identical, not encoded again.
  const Case cases[] = {{3000, 2000, false, 256}, {200, 120, true, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    const auto p = dir_->path() / ("flat-" + std::to_string(c.w) + ".png");
    const auto r = tal_test::run_command(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\n"
         "Image.new('RGB', (int(sys.argv[2]), int(sys.argv[3])), (200, 30, 40)).save(sys.argv[1])\n",
         p.string(), std::to_string(c.w), std::to_string(c.h)},
        dir_->path(), {}, 60s);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto original = read_all(p);
    // With the file proven to be under the byte budget, shrinking can only be due to the picture's
    // dimensions.
    ASSERT_LT(original.size(), 57'344u);
    const auto bytes = imagepick::load_emblem(p);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes == original, c.same_bytes);
    int w = 0, h = 0;
    std::istringstream(pillow_reads(*bytes)) >> w >> h;
    EXPECT_EQ(std::max(w, h), c.want_long_side);
  }
}

// A `zenity` first on PATH that prints $ANSWER and exits with $EXIT.
struct FakeZenity {
  tal_test::ScratchDir dir;
  // Optional, so that the overrides can be built in the constructor's body once the script exists.
  // Members are destroyed in reverse order, so the overrides go before the folder PATH points to.
  std::optional<tal_test::EnvOverride> path, answer, exit;
  FakeZenity(const std::string& printed, int code) {
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    // The quotes keep a path with spaces in one piece. Answer and exit code come from the
    // environment, so one script serves each case.
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$ANSWER\"\nexit \"$EXIT\"\n";
    // Without the execute bit the lookup along PATH would not run this file.
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // The old PATH stays behind the new folder so that other programs are still found.
    path.emplace("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
    answer.emplace("ANSWER", printed);
    exit.emplace("EXIT", std::to_string(code));
  }
};

TEST_F(EmblemPick, ThroughZenityOnPath) {
  struct Case {
    const char* what;
    std::string printed;
    int exit;
    bool bytes;
  };
  const auto big = padded(30'000'000);
  // The cancelled case prints a perfectly good path but exits with 1, so it shows that the exit
  // code decides and the printed path is then ignored.
  const Case cases[] = {
      {"a 5 MB photo", photo_.string(), 0, true},
      {"a 30 MB file", big.string(), 0, false},
      {"cancelled", photo_.string(), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew in each round, and it has to live until the outcome has arrived, because the pick
    // depends on its PATH and variables.
    FakeZenity z(c.printed, c.exit);
    auto dialog = platform::make_zenity_file_dialog();
    imagepick::ImagePick pick(*dialog);
    ASSERT_TRUE(pick.start());
    EXPECT_TRUE(pick.busy());
    EXPECT_FALSE(pick.start()) << "one pick at a time";
    const auto o = wait_outcome(pick);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->bytes.has_value(), c.bytes);
    if (o->bytes) {
      EXPECT_LE(o->bytes->size(), 57'344u);
    }
    // Neither an oversized file nor a cancel produces a notice; both end quietly without bytes.
    EXPECT_FALSE(o->notice);
    EXPECT_FALSE(pick.busy());
    EXPECT_FALSE(pick.poll()) << "the outcome is handed over once";
  }
}

TEST_F(EmblemPick, NoZenityGivesTheNoticeAndNoPicture) {
  tal_test::ScratchDir empty;
  // PATH is replaced, not extended, by an empty folder, so a zenity installed on the machine
  // cannot be found either.
  tal_test::EnvOverride path("PATH", empty.path().string());
  auto dialog = platform::make_zenity_file_dialog();
  imagepick::ImagePick pick(*dialog);
  // Starting still succeeds without zenity; the failure arrives later through poll() as an outcome
  // with a notice.
  ASSERT_TRUE(pick.start());
  const auto o = wait_outcome(pick);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->bytes);
  EXPECT_EQ(o->notice, "Окно выбора файла недоступно: нужен zenity");
}

TEST_F(EmblemPick, NothingArrivesWhileTheChooserIsOpen) {
  platform::FakeFileDialog dialog;
  imagepick::ImagePick pick(dialog);
  ASSERT_TRUE(pick.start());
  // The fake dialog stays open until choose() or cancel() is called, so polling has to report
  // nothing and leave the pick busy.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pick.poll());
  EXPECT_TRUE(pick.busy());
  ASSERT_EQ(dialog.requests().size(), 1u);
  ASSERT_TRUE(dialog.choose({photo_}));
  // The outcome may need several polls after the choice, as the photo still has to be loaded and
  // shrunk.
  const auto o = wait_outcome(pick);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->bytes);
}

// ---- the profile photo

TEST(PhotoPick, AnimatedGifNeedsTwoImageSeparatorsAnywhere) {
  using B = std::vector<std::uint8_t>;
  // Separators are counted as raw bytes 0x2C without parsing blocks, so two of them directly after
  // the signature suffice. The PNG and GIF7 rows hold two as well and fail on the signature alone.
  struct Case {
    const char* name;
    B bytes;
    bool animated;
  } cases[] = {
      {"one separator", {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0, 0}, false},
      {"two separators", {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0, 0x2C}, true},
      {"two in the header's bytes", {'G', 'I', 'F', '8', '7', 'a', 0x2C, 0x2C}, true},
      {"not a GIF", {'P', 'N', 'G', '8', '9', 'a', 0x2C, 0x2C}, false},
      {"five bytes", {'G', 'I', 'F', '8', 0x2C}, false},
      {"GIF7", {'G', 'I', 'F', '7', '9', 'a', 0x2C, 0x2C}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(imagepick::is_animated_gif(c.bytes), c.animated) << c.name;
}

TEST_F(EmblemPick, PhotoSizeLimitAndKinds) {
  struct Case {
    std::uint64_t size;
    imagepick::PhotoOutcome::Kind kind;
  };
  // Same inclusive limit as for the emblem, but an accepted photo keeps its full length, padding
  // included, while a refused one carries no bytes.
  const Case cases[] = {{26'214'400, imagepick::PhotoOutcome::Kind::Still},
                        {26'214'401, imagepick::PhotoOutcome::Kind::Refused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto p = padded(c.size);
    const auto o = imagepick::load_photo(p);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.bytes.size(), c.kind == imagepick::PhotoOutcome::Kind::Still ? c.size : 0u);
    std::filesystem::remove(p);
  }
  EXPECT_EQ(imagepick::load_photo(dir_->path() / "absent.png").kind, imagepick::PhotoOutcome::Kind::Refused);
  const auto gif = dir_->path() / "anim.gif";
  // Thirteen bytes with a GIF signature and two 0x2C. No frame data follows them, so the Animated
  // result rests on the byte count, not on decoding.
  const std::uint8_t anim[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x2C, 0x2C, 0x3B};
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(anim), sizeof anim);
  const auto o = imagepick::load_photo(gif);
  EXPECT_EQ(o.kind, imagepick::PhotoOutcome::Kind::Animated);
  EXPECT_EQ(o.path, gif.string());
  EXPECT_EQ(o.bytes.size(), sizeof anim);
}

TEST_F(EmblemPick, PhotoPickThroughTheChooserAndItsCancel) {
  platform::FakeFileDialog dialog;
  imagepick::PhotoPick pick(dialog);
  ASSERT_TRUE(pick.start());
  EXPECT_FALSE(pick.start());  // one at a time
  EXPECT_FALSE(pick.poll());
  ASSERT_TRUE(dialog.choose({photo_}));
  std::optional<imagepick::PhotoOutcome> o;
  // The same bound of about 30 s as wait_outcome, written out because PhotoPick returns another
  // outcome type.
  for (int i = 0; i < 3000 && !o; ++i) {
    o = pick.poll();
    if (!o) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, imagepick::PhotoOutcome::Kind::Still);
  // A still photo is handed over byte for byte, without the shrinking an emblem goes through.
  EXPECT_EQ(o->bytes, read_all(photo_));
  EXPECT_FALSE(pick.busy());
  // Once its outcome has been collected, the same pick can be started again.
  ASSERT_TRUE(pick.start());
  ASSERT_TRUE(dialog.cancel());
  // Without this reset the loop below would stop at once on the previous photo's outcome.
  o.reset();
  // There is no sleep here: a cancel has to come through within 300 immediate polls. It is
  // reported as Nothing, distinct from Refused.
  for (int i = 0; i < 300 && !o; ++i) o = pick.poll();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, imagepick::PhotoOutcome::Kind::Nothing);
}

}  // namespace
