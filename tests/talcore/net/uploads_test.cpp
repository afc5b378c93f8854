// Chunked uploads without a connection: the pieces a prepared file or map
// becomes, the checks between preparation and sending, the numbering, and
// the caption rule. The chat lines are read from the real State.

#include "net/transfers/uploads.h"

#include <gtest/gtest.h>

#include <random>

#include "files/fnv1a.h"
#include "support/scratch.h"
#include "transfer_rig.h"

namespace net {
namespace {

using messages::Bytes;

// The generator is seeded with the size, so equal sizes give equal contents in each run and a
// failure can be repeated. The hash is taken after the data is filled in and belongs to exactly
// these bytes.
files::PreparedUpload prepared(std::size_t n, messages::FileKind kind = messages::FileKind::Other, bool thumb = false) {
  files::PreparedUpload p;
  p.name = "отчёт.bin";
  p.mime = "application/octet-stream";
  p.data.resize(n);
  std::mt19937 gen(static_cast<unsigned>(n));
  for (auto& b : p.data) b = static_cast<std::uint8_t>(gen());
  p.hash = files::fnv1a64(p.data);
  p.kind = kind;
  // The tests check whether a thumbnail is present, not what it contains.
  if (thumb) p.thumb = Bytes{0xFF, 0xD8, 0xFF, 0xD9};
  return p;
}

// PreparationResult holds one result inside another: the outer error is a plain string for a
// preparation that broke down, the inner one an UploadError for a file that was refused. This
// wraps a success through both layers.
PreparationResult ok(files::PreparedUpload p) { return PreparationResult(std::move(p)); }

// Holds the slot for the one upload in progress and the notices that write refusals into the chat
// of the real state.
struct UploadRig : test::TransferRig {
  UploadNotices notices{state, repaint};
  UploadSlot slot;
  // Sends every piece of the upload in progress, as the select would.
  std::vector<messages::ControlMsg> drain() {
    std::vector<messages::ControlMsg> out;
    // Taking a piece and reporting it written go in pairs; the second call moves the upload on and
    // empties the slot after the last piece. The guard ends the loop should the slot never empty,
    // so a broken count fails the test instead of hanging it.
    for (int guard = 0; slot.upload && guard < 10'000; ++guard) {
      out.push_back(next_upload_piece(*slot.upload));
      upload_piece_written(slot);
    }
    return out;
  }
};

// Checks sizes around the cut: exactly 49,152 bytes make one piece with no empty one after it, and
// 98,305 = 2 × 49,152 + 1 leaves a third piece of one byte. Joining the pieces must give back the
// original content.
TEST(Uploads, FilesAreCutInto49152BytePieces) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {{1, {1}}, {49'151, {49'151}}, {49'152, {49'152}}, {49'153, {49'152, 1}}, {98'305, {49'152, 49'152, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    UploadRig rig;
    auto p = prepared(c.size, messages::FileKind::Image, /*thumb=*/true);
    // Copied here because p is moved into the upload two lines further on.
    const Bytes content = p.data;
    const std::uint64_t hash = p.hash;
    accept_file_upload(rig.notices, rig.slot, ok(std::move(p)), "подпись");
    ASSERT_TRUE(rig.slot.upload);
    EXPECT_EQ(rig.slot.upload->chunk_count, c.pieces.size());
    const auto msgs = rig.drain();
    ASSERT_EQ(msgs.size(), c.pieces.size());
    Bytes joined;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
      const auto* f = msgs[i].get_if<messages::UploadFile>();
      ASSERT_TRUE(f);
      EXPECT_EQ(f->upload_id, 1u);
      EXPECT_EQ(f->seq, i);
      EXPECT_EQ(f->last, i + 1 == msgs.size());
      EXPECT_EQ(f->data.size(), c.pieces[i]);
      // Repeated in every piece.
      EXPECT_EQ(f->total, c.size);
      EXPECT_EQ(f->hash, hash);
      EXPECT_EQ(f->name, "отчёт.bin");
      EXPECT_EQ(f->mime, "application/octet-stream");
      EXPECT_EQ(f->kind, messages::FileKind::Image);
      // The first piece only.
      EXPECT_EQ(f->thumb.has_value(), i == 0);
      // A caption repeated in later pieces would be wasted bytes, so from the second piece on the
      // field must be empty.
      EXPECT_EQ(f->caption, i == 0 ? "подпись" : "");
      joined.insert(joined.end(), f->data.begin(), f->data.end());
    }
    EXPECT_EQ(joined, content);
    EXPECT_FALSE(rig.slot.upload);
  }
}

// Where a map breaks two rules, the first check decides the message: the video row is also one
// byte too large, yet it is refused for its kind. The limit is 8 × 1,048,576 = 8,388,608 bytes,
// itself still allowed.
TEST(Uploads, MapsAreCheckedForKindThenSizeThenBusy) {
  struct Case {
    const char* name;
    messages::FileKind kind;
    std::size_t size;
    bool busy;
    std::optional<std::string> refusal;  // the chat line; none: it goes out
  };
  const Case cases[] = {
      {"video", messages::FileKind::Video, 8'388'609, false, "Карта должна быть изображением (PNG/JPG)"},
      {"other file", messages::FileKind::Other, 10, false, "Карта должна быть изображением (PNG/JPG)"},
      {"one byte over", messages::FileKind::Image, 8'388'609, false, "Файл больше 8 МБ — сожми изображение"},
      {"at the limit", messages::FileKind::Image, 8'388'608, false, std::nullopt},
      {"busy", messages::FileKind::Image, 100, true, "Дождитесь окончания предыдущей отправки"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadRig rig;
    // Occupies the slot with a small file that is not drained. The map in that row has a valid
    // kind and size, so the occupied slot is what refuses it.
    if (c.busy) accept_file_upload(rig.notices, rig.slot, ok(prepared(10)), "");
    accept_map_upload(rig.notices, rig.slot, ok(prepared(c.size, c.kind)));
    EXPECT_EQ(rig.system_lines(), c.refusal ? std::vector<std::string>{*c.refusal} : std::vector<std::string>{});
    // The slot is not checked after a refusal, because in the busy row it still holds the earlier
    // file.
    if (c.refusal) continue;
    ASSERT_TRUE(rig.slot.upload);
    EXPECT_TRUE(rig.slot.upload->is_map);
    const auto msgs = rig.drain();
    ASSERT_EQ(msgs.size(), 171u);  // 8 MiB / 48 KiB = 170.67
    const auto* last = msgs.back().get_if<messages::UploadMap>();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->last);
    EXPECT_EQ(last->seq, 170u);
    EXPECT_EQ(last->total, c.size);
    // 170 full pieces carry 8,355,840 bytes, which leaves 32,768 for the last one.
    EXPECT_EQ(last->data.size(), 8'388'608u - 170u * 49'152u);
  }
}

// Covers both error layers for files and for maps. An outer error gets an extra phrase about the
// preparation breaking down; an inner one shows its own text directly after the prefix.
TEST(Uploads, PreparationFailuresBecomeChatLines) {
  struct Case {
    bool map;
    PreparationResult result;
    std::string line;
  };
  std::vector<Case> cases;
  cases.push_back({false, tl::unexpected(std::string("bad_alloc")), "Файл не отправлен: сбой подготовки файла: bad_alloc"});
  cases.push_back({true, tl::unexpected(std::string("bad_alloc")), "Карта не загружена: сбой подготовки карты: bad_alloc"});
  cases.push_back({false, PreparationResult(tl::unexpected(files::UploadError{files::UploadError::Code::TooLarge, "больше 100 МБ"})),
                   "Файл не отправлен: больше 100 МБ"});
  cases.push_back({true, PreparationResult(tl::unexpected(files::UploadError{files::UploadError::Code::TooLarge, "больше 100 МБ"})),
                   "Карта не загружена: больше 100 МБ"});
  // Taken by non-const reference, since each result is moved into the call and is used up by it.
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    UploadRig rig;
    if (c.map) accept_map_upload(rig.notices, rig.slot, std::move(c.result));
    else accept_file_upload(rig.notices, rig.slot, std::move(c.result), "x");
    EXPECT_EQ(rig.system_lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(rig.slot.upload);
    EXPECT_EQ(rig.slot.upload_counter, 0u);  // refusals use no number
  }
}

TEST(Uploads, AnEmptyFileIsRefusedByThePreparation) {
  tal_test::ScratchDir dir;
  const auto path = dir.path() / "пусто.txt";
  tal_test::write_file(path, "");
  UploadRig rig;
  // Runs the real preparation on a file of zero bytes; its error has to travel through the same
  // path as the hand-made ones above.
  accept_file_upload(rig.notices, rig.slot, PreparationResult(files::prepare_upload(path)), "");
  EXPECT_EQ(rig.system_lines(), std::vector<std::string>{"Файл не отправлен: файл пустой"});
  EXPECT_FALSE(rig.slot.upload);
}

TEST(Uploads, OneAtATimeAndNumberedInTheSession) {
  UploadRig rig;
  // 100,000 bytes make three pieces: 49,152, 49,152 and 1,696. One is sent before the competing
  // uploads arrive, so two must remain afterwards.
  accept_file_upload(rig.notices, rig.slot, ok(prepared(100'000)), "");
  ASSERT_TRUE(rig.slot.upload);
  EXPECT_EQ(rig.slot.upload->upload_id, 1u);
  // Ready while the first one is still going out: refused, not queued.
  (void)next_upload_piece(*rig.slot.upload);
  upload_piece_written(rig.slot);
  accept_file_upload(rig.notices, rig.slot, ok(prepared(10)), "");
  accept_map_upload(rig.notices, rig.slot, ok(prepared(10, messages::FileKind::Image)));
  EXPECT_EQ(rig.system_lines(),
            (std::vector<std::string>{"Дождитесь окончания предыдущей отправки", "Дождитесь окончания предыдущей отправки"}));
  EXPECT_EQ(rig.slot.upload->upload_id, 1u);
  // The refused uploads must not disturb the position of the running one, or a piece would be
  // skipped or sent twice.
  EXPECT_EQ(rig.slot.upload->next_chunk, 1u);
  EXPECT_EQ(rig.drain().size(), 2u);  // the first one's remaining pieces
  // After its last piece the next one starts, file or map alike.
  accept_map_upload(rig.notices, rig.slot, ok(prepared(10, messages::FileKind::Image)));
  ASSERT_TRUE(rig.slot.upload);
  // Number 2 and not 4: the two refusals in between used up no numbers, and files and maps share
  // one counter.
  EXPECT_EQ(rig.slot.upload->upload_id, 2u);
  rig.drain();
  accept_file_upload(rig.notices, rig.slot, ok(prepared(10)), "");
  EXPECT_EQ(rig.slot.upload->upload_id, 3u);
}

// Trimming has to come first. If the cut were made on the untrimmed text, the two leading spaces
// would count towards the 300 and leave 298 letters.
TEST(Uploads, CaptionIsTrimmedThenCutAt300Characters) {
  std::string body;
  // The letter changes exactly at the 300th character, so a cut one place too late would show a
  // different letter. Each letter takes two bytes in UTF-8, which also exposes a cut made by
  // bytes.
  for (int i = 0; i < 400; ++i) body += i < 300 ? "ж" : "ы";
  struct Case {
    std::string in, out;
  };
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += "ж";
  std::string emoji;
  for (int i = 0; i < 301; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, four bytes each
  // The emoji row expects 300 whole characters, 1,200 bytes, so the count is by code point and not
  // by byte or UTF-16 unit. In the last row an invalid byte becomes U+FFFD; its literals are split
  // because b is a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"  " + body + "  ", three_hundred},
      {"\xE3\x80\x80\xC2\xA0\t\n" + std::string("привет") + "\xE2\x80\xA8 ", "привет"},  // U+3000, NBSP, U+2028
      {emoji, emoji.substr(0, 300 * 4)},
      {"   ", ""},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (auto& c : cases) EXPECT_EQ(upload_caption(c.in), c.out);
}

TEST(Uploads, PiecesPastTheEndAreEmpty) {
  // A record whose piece count claims more than its data holds.
  UploadState up;
  // Piece 2 would begin at 2 × 49,152 = 98,304, far beyond these 10 bytes. It must come out empty,
  // yet still be marked last, as 2 + 1 equals the claimed count.
  up.data = Bytes(10, 1);
  up.chunk_count = 3;
  up.next_chunk = 2;
  auto msg = next_upload_piece(up);
  ASSERT_TRUE(msg.get_if<messages::UploadFile>());
  EXPECT_TRUE(msg.get_if<messages::UploadFile>()->data.empty());
  EXPECT_TRUE(msg.get_if<messages::UploadFile>()->last);
  // Modulo 2^64 the product with 49,152 wraps to 49,152 below zero, so adding one piece length
  // gives 0. An end computed that way would look as if it lay within the data.
  up.next_chunk = UINT64_MAX / 2;  // the offset would overflow
  up.chunk_count = UINT64_MAX;
  EXPECT_TRUE(next_upload_piece(up).get_if<messages::UploadFile>()->data.empty());
}

}  // namespace
}  // namespace net
