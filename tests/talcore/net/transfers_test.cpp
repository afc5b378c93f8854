// Reception of files, board images ("maps") and avatars that the server
// sends in pieces: limits at the byte, integrity on the last piece, the
// progress cadence, restarts, forgotten downloads, and the bound on avatars
// in progress. State is the real one; files are read back with cmp.

#include "net/transfers/transfers.h"

#include <gtest/gtest.h>

#include <random>

#include "files/fnv1a.h"
#include "support/run_command.h"
#include "support/scratch.h"
#include "transfer_rig.h"

namespace net {
namespace {

using messages::Bytes;
using test::TransferRig;

using test::random_bytes;

// `total` and `hash` describe the whole file, not the piece, so a test repeats the same two values
// on each piece of one download. `seq` counts from 0, and `last` marks the piece on which the
// totals are checked.
messages::FilePiece file_piece(std::uint64_t id, std::uint32_t seq, bool last, std::uint64_t total, std::uint64_t hash, Bytes data) {
  return messages::FilePiece{id, seq, last, total, hash, std::move(data)};
}

// The base is built before `env`, so its handle, hook and sink exist when `env` is made from them.
// The hook and sink capture the rig's own `this`, so a rig has to stay where it was built: a copy
// would still count and log into the first one. The three tables start empty, and a test registers
// the ids it expects.
struct PieceRig : TransferRig {
  PieceRxEnv env{state, repaint, log_sink};
  PendingDownloads files;
  PendingMapDownloads maps;
  AvatarAssemblies avatars;
};

TEST(PieceReception, LimitsHoldAtTheByteForMapsFilesAndAvatars) {
  // Each payload comes in 1 MiB pieces; `extra` bytes ride on one more piece.
  constexpr std::size_t kMiB = 1'048'576;
  enum class What { Map, File, Avatar };
  struct Case {
    What what;
    std::uint64_t size;
    bool accepted;
  };
  // Each kind is tried at its limit and one byte over it: 8 MiB for a map, 100 MiB for a file, 10
  // MiB for an avatar.
  const Case cases[] = {
      {What::Map, 8'388'608, true},     {What::Map, 8'388'609, false},     {What::File, 104'857'600, true},
      {What::File, 104'857'601, false}, {What::Avatar, 10'485'760, true}, {What::Avatar, 10'485'761, false},
  };
  // One random MiB serves as the content of each piece, so a 100 MiB payload never has to be held
  // here in full as well as in the receiver.
  const Bytes mib = random_bytes(kMiB, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.what) << " " << c.size);
    PieceRig rig;
    const std::uint64_t id = 42;
    // Map and file pieces share one message and one handler; the table that holds the id decides
    // which road they take. Avatars need no entry beforehand, as their first piece starts an
    // assembly.
    if (c.what == What::Map) rig.maps[id] = {};
    if (c.what == What::File) rig.files[id] = PendingDownload{{}, "/nonexistent/out.bin"};
    // The hash of the whole payload, piece by piece.
    std::uint64_t hash = files::kFnvOffsetBasis;
    // Rounded up: 8,388,608 bytes make 8 pieces, and 8,388,609 make 9, the ninth carrying a single
    // byte.
    const std::uint64_t pieces = (c.size + kMiB - 1) / kMiB;
    for (std::uint64_t i = 0; i < pieces; ++i) {
      const std::size_t n = std::min<std::uint64_t>(kMiB, c.size - i * kMiB);
      // FNV-1a runs byte after byte, so feeding it the pieces in order gives the hash of the
      // joined payload. This needs its own pass before sending, because even the first piece
      // carries the final hash.
      hash = files::fnv1a64_update(hash, std::span(mib.data(), n));
    }
    std::optional<FinishedDownload> finished;
    for (std::uint64_t i = 0; i < pieces; ++i) {
      const std::size_t n = std::min<std::uint64_t>(kMiB, c.size - i * kMiB);
      Bytes data(mib.begin(), mib.begin() + static_cast<std::ptrdiff_t>(n));
      const bool last = i + 1 == pieces;
      if (c.what == What::Avatar) {
        // An avatar piece is given neither a total nor a hash, so its size is known only from the
        // bytes that have arrived. For the case that is one byte over, the limit is crossed on the
        // eleventh and last piece.
        on_avatar_piece(rig.env, rig.avatars,
                        messages::AvatarPiece{7, messages::AvatarKind::Jpeg, 3, static_cast<std::uint16_t>(i), last, std::move(data)});
      } else {
        auto r = on_file_piece(rig.env, rig.files, rig.maps, file_piece(id, static_cast<std::uint32_t>(i), last, c.size, hash, std::move(data)));
        // Only a filled result is kept, so an empty return from another piece cannot wipe it out.
        if (r) finished = std::move(r);
      }
    }
    switch (c.what) {
      case What::Map:
        // A finished map is looked for in State's `file_data`, not in the handler's return value.
        // Size 0 stands for "no entry".
        EXPECT_EQ(rig.read([&](const state::State& st) { return st.file_data.count(id) ? st.file_data.at(id).size() : 0; }),
                  c.accepted ? c.size : 0);
        EXPECT_TRUE(rig.maps.empty());
        // A refused map sends nine pieces that all announce the oversized total, yet exactly one
        // line is expected: the pieces after the refusal must stay quiet.
        EXPECT_EQ(rig.log, c.accepted ? std::vector<std::string>{}
                                      : std::vector<std::string>{"[net] карта #42: раздача больше 8388608 байт — приём прерван"});
        EXPECT_TRUE(rig.system_lines().empty());  // nothing shown for a map
        break;
      case What::File: {
        EXPECT_TRUE(rig.files.empty());
        // `at` throws when the id is missing, so this also requires a refused file to leave its
        // entry in State, where the error is shown.
        auto entry = rig.read([&](const state::State& st) { return st.downloads.at(id); });
        if (c.accepted) {
          ASSERT_TRUE(finished);
          EXPECT_TRUE(finished->intact);
          EXPECT_EQ(finished->data.size(), c.size);
          EXPECT_EQ(finished->received, c.size);
          EXPECT_TRUE(rig.log.empty());
        } else {
          EXPECT_FALSE(finished);
          EXPECT_EQ(rig.log, std::vector<std::string>{"[net] файл #42: раздача больше 104857600 байт — приём прерван"});
          EXPECT_EQ(entry.error, "файл больше допустимого размера");
          // A refused download counts as ended too; `error` is what tells it from a successful
          // one.
          EXPECT_TRUE(entry.done);
        }
        break;
      }
      case What::Avatar: {
        auto got = rig.read([](const state::State& st) { return st.avatars.count(7) ? std::optional(st.avatars.at(7)) : std::nullopt; });
        EXPECT_EQ(got.has_value(), c.accepted);
        if (got) {
          EXPECT_EQ(got->image.size(), c.size);
          EXPECT_EQ(got->kind, messages::AvatarKind::Jpeg);
          EXPECT_EQ(got->ver, 3u);
        }
        EXPECT_TRUE(rig.log.empty());  // an avatar leaves no trace either way
        EXPECT_EQ(rig.avatars.in_progress(), 0u);
        break;
      }
    }
  }
}

TEST(PieceReception, FileProgressComesEveryFourthPieceAndOnTheLast) {
  PieceRig rig;
  const Bytes content = random_bytes(10 * 1000, 1);
  const std::uint64_t hash = files::fnv1a64(content);
  rig.files[9] = PendingDownload{{}, "/tmp/where/отчёт.pdf"};
  std::vector<std::uint64_t> shown;  // the received count State shows after each piece
  std::vector<int> repaints;
  std::optional<FinishedDownload> done;
  for (std::uint32_t seq = 0; seq < 10; ++seq) {
    const int before = rig.repaints;
    Bytes part(content.begin() + seq * 1000, content.begin() + (seq + 1) * 1000);
    // `done` is overwritten on each pass, so after the loop it holds what the last piece returned.
    done = on_file_piece(rig.env, rig.files, rig.maps, file_piece(9, seq, seq == 9, content.size(), hash, std::move(part)));
    repaints.push_back(rig.repaints - before);
    shown.push_back(rig.read([](const state::State& st) { return st.downloads.count(9) ? st.downloads.at(9).received : 0; }));
  }
  // Pieces 0, 4 and 8 fall on the cadence, and piece 9 repaints because it is the last. In between
  // State keeps the older count: after piece 3 it still shows 1000, though 4000 bytes have come.
  EXPECT_EQ(repaints, (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{1000, 1000, 1000, 1000, 5000, 5000, 5000, 5000, 9000, 10000}));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->intact);
  EXPECT_EQ(done->data, content);
  EXPECT_EQ(done->save_path, "/tmp/where/отчёт.pdf");
  EXPECT_EQ(done->display_name, "отчёт.pdf");
  // `nullopt` is what `write_download` returns on success, so this plays a successful write
  // without touching the disk.
  finish_download(rig.env, *done, std::nullopt);
  EXPECT_EQ(rig.system_lines(), std::vector<std::string>{"✔ Сохранено: отчёт.pdf"});  // the name only, never the folder
  EXPECT_EQ(rig.read([](const state::State& st) { return st.downloads.at(9); }), (state::DownloadEntry{std::nullopt, 10000, 10000, true}));
}

// A file fetched into the client's cache to be played (a voice memo's first
// play) ends saved in State, with no "✔ Сохранено" line; a saved one in the
// same rig gets its line.
TEST(PieceReception, ACacheFillEndsWithoutASavedLine) {
  PieceRig rig;
  const Bytes content = random_bytes(3000, 2);
  const std::uint64_t hash = files::fnv1a64(content);
  // The third field comes back as `to_cache` on the finished download, which is how
  // `finish_download` can tell a cache fill from a file the user saved.
  rig.files[5] = PendingDownload{{}, "/cache/5004.wav", true};
  rig.files[6] = PendingDownload{{}, "/home/a/отчёт.pdf", false};
  for (const std::uint64_t id : {5u, 6u}) {
    SCOPED_TRACE(id);
    // A file that fits in one piece has `seq` 0 and `last` together, so this one call both starts
    // and completes it.
    auto done = on_file_piece(rig.env, rig.files, rig.maps, file_piece(id, 0, true, content.size(), hash, content));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->to_cache, id == 5);
    finish_download(rig.env, *done, std::nullopt);
    EXPECT_EQ(rig.read([&](const state::State& st) { return st.downloads.at(id); }),
              (state::DownloadEntry{std::nullopt, 3000, 3000, true}));
  }
  EXPECT_EQ(rig.system_lines(), std::vector<std::string>{"✔ Сохранено: отчёт.pdf"});
}

TEST(PieceReception, ShortOrDamagedFilesAreReportedAndNotWritten) {
  struct Case {
    const char* name;
    std::size_t sent;       // bytes that arrive
    std::uint64_t total;    // what the pieces announce
    bool right_hash;
  };
  // Length and hash are separate conditions. In the first and third cases the hash matches the
  // bytes that arrive, so only the count against `total` (3000 against 4000, then 4000 against
  // 3000) shows the fault.
  const Case cases[] = {{"short", 3000, 4000, true}, {"wrong hash", 4000, 4000, false}, {"longer than total", 4000, 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceRig rig;
    const Bytes content = random_bytes(c.sent, 2);
    // Flipping the lowest bit guarantees a value different from the true hash.
    const std::uint64_t hash = c.right_hash ? files::fnv1a64(content) : files::fnv1a64(content) ^ 1;
    rig.files[3] = PendingDownload{{}, "/tmp/x.bin"};
    // A damaged file is still handed back, with `intact` false; an empty result would mean there
    // is nothing to finish. The caller has to look at `intact` before writing.
    auto done = on_file_piece(rig.env, rig.files, rig.maps, file_piece(3, 0, true, c.total, hash, content));
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->intact);
    finish_download(rig.env, *done, "целостность файла нарушена");
    auto entry = rig.read([](const state::State& st) { return st.downloads.at(3); });
    EXPECT_EQ(entry.error, "целостность файла нарушена");
    // The entry keeps the count of bytes that really came, not the announced total: 3000 in the
    // short case.
    EXPECT_EQ(entry.received, c.sent);
    EXPECT_TRUE(rig.system_lines().empty());
    EXPECT_TRUE(rig.files.empty());
  }
}

TEST(PieceReception, DamagedMapIsDroppedSilently) {
  PieceRig rig;
  rig.maps[5] = {};
  const Bytes content = random_bytes(5000, 3);
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(5, 0, false, 6000, files::fnv1a64(content), content));
  // With 5000 + 1000 bytes the announced 6000 is met, so the length is right. The hash covers only
  // the first 5000 bytes, and it alone makes the map damaged.
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(5, 1, true, 6000, files::fnv1a64(content), random_bytes(1000, 4)));
  EXPECT_TRUE(rig.maps.empty());
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(rig.revision(), 0u);  // no State change at all
}

TEST(PieceReception, FirstPieceAgainRestartsTheFile) {
  PieceRig rig;
  const Bytes content = random_bytes(3000, 6);
  const std::uint64_t hash = files::fnv1a64(content);
  rig.files[8] = PendingDownload{{}, "/tmp/a"};
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(8, 0, false, 3000, hash, random_bytes(1500, 7)));
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(8, 1, false, 3000, hash, random_bytes(1000, 8)));
  // Piece 0 again drops the 2500 bytes gathered so far. Were they kept, the file would end with
  // 5500 bytes instead of 3000 and fail both checks.
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(8, 0, false, 3000, hash, Bytes(content.begin(), content.begin() + 2000)));
  auto done = on_file_piece(rig.env, rig.files, rig.maps, file_piece(8, 1, true, 3000, hash, Bytes(content.begin() + 2000, content.end())));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->intact);
  EXPECT_EQ(done->data, content);
}

TEST(PieceReception, PiecesOfFilesNobodyHoldsChangeNothing) {
  PieceRig rig;
  // Total and hash are right for these three bytes, so the piece is ignored only because neither
  // table holds id 77.
  EXPECT_FALSE(on_file_piece(rig.env, rig.files, rig.maps, file_piece(77, 0, true, 3, files::fnv1a64(Bytes{1, 2, 3}), {1, 2, 3})));
  EXPECT_EQ(rig.revision(), 0u);
  EXPECT_EQ(rig.repaints, 0);

  // Deleted while it comes: the rest of it is ignored, State forgets it.
  rig.files[78] = PendingDownload{{}, "/tmp/b"};
  rig.maps[79] = {};
  on_file_piece(rig.env, rig.files, rig.maps, file_piece(78, 0, false, 10, 0, {1, 2, 3, 4, 5}));
  on_file_deleted(rig.env, rig.files, rig.maps, messages::FileDeleted{78, 1});
  EXPECT_FALSE(rig.read([](const state::State& st) { return st.downloads.count(78) != 0; }));
  // Taken after the deletion, which changes State itself, so the comparison below covers the late
  // piece alone.
  const auto rev = rig.revision();
  EXPECT_FALSE(on_file_piece(rig.env, rig.files, rig.maps, file_piece(78, 1, true, 10, 0, {6, 7, 8, 9, 10})));
  EXPECT_EQ(rig.revision(), rev);

  // Unavailable: both tables forget it and the download says so.
  on_file_unavailable(rig.env, rig.files, rig.maps, 79);
  EXPECT_TRUE(rig.maps.empty());
  // Id 79 was pending as a map and had received no piece, so the `downloads` entry read here is
  // made by `on_file_unavailable` itself.
  EXPECT_EQ(rig.read([](const state::State& st) { return st.downloads.at(79).error; }), "файл больше недоступен");
}

TEST(PieceReception, DisplayNameIsTheLastComponentOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Загрузки/карта.png", "карта.png"},
      {"relative/dir/a b.txt", "a b.txt"},
      {std::string("/tmp/bad\xff\xfe.bin"), "bad\xEF\xBF\xBD\xEF\xBF\xBD.bin"},  // as Python decodes it with "replace"
      {"/", "/"},
  };
  // Each undecodable byte becomes its own U+FFFD (EF BF BD), so two bad bytes give two marks. "/"
  // has no last component, and the path itself is returned rather than an empty name.
  for (auto& [path, name] : cases) EXPECT_EQ(download_display_name(path), name) << path;
}

TEST(PieceReception, WriteGoesExactlyToTheChosenPath) {
  tal_test::ScratchDir dir;
  const Bytes content = random_bytes(200'000, 9);
  const auto path = dir.path() / "выбранная папка" / "файл.bin";
  std::filesystem::create_directories(path.parent_path());
  // The target already exists, so the write has to replace the old text; appending to it would
  // make the comparison fail.
  tal_test::write_file(path, "old content that is longer than nothing");
  EXPECT_EQ(write_download(path, content), std::nullopt);
  const auto reference = dir.path() / "reference.bin";
  tal_test::write_file(reference, std::string(content.begin(), content.end()));
  // `cmp` exits with 0 only when the files are identical. The reference is written by another
  // helper, so `write_download` is not checked against itself.
  EXPECT_EQ(tal_test::run_command({"/usr/bin/cmp", reference.string(), path.string()}, dir.path()).status, 0);
  // A folder that is not there: the I/O error's own text.
  auto err = write_download(dir.path() / "нет" / "x.bin", content);
  EXPECT_EQ(err, std::string("No such file or directory"));
}

// Mended fault: every new user id used to start an entry of up to 10 MiB
// with no bound on how many are held.
TEST(AvatarReception, AssembliesInProgressAreBoundedAndTheOldestGoes) {
  PieceRig rig;
  const std::uint64_t users = kMaxAvatarAssemblies + 3;
  for (std::uint64_t u = 1; u <= users; ++u) {
    // Piece 0 without `last` leaves the assembly open. Ids rise with arrival, so the oldest are 1,
    // 2 and 3.
    on_avatar_piece(rig.env, rig.avatars, messages::AvatarPiece{u, messages::AvatarKind::Png, 1, 0, false, random_bytes(100, 10)});
    EXPECT_LE(rig.avatars.in_progress(), kMaxAvatarAssemblies);
  }
  EXPECT_EQ(rig.avatars.in_progress(), kMaxAvatarAssemblies);
  for (std::uint64_t u = 1; u <= 3; ++u) EXPECT_FALSE(rig.avatars.has(u)) << u;  // the three oldest gave way
  // Their remaining pieces do not make truncated pictures.
  for (std::uint64_t u = 1; u <= users; ++u)
    on_avatar_piece(rig.env, rig.avatars, messages::AvatarPiece{u, messages::AvatarKind::Png, 1, 1, true, random_bytes(50, 11)});
  auto stored = rig.read([](const state::State& st) { return st.avatars; });
  // Piece 1 finds no assembly for users 1 to 3 and must not start one, or they would be stored
  // with 50 bytes instead of 150.
  EXPECT_EQ(stored.size(), kMaxAvatarAssemblies);
  for (std::uint64_t u = 1; u <= users; ++u) {
    EXPECT_EQ(stored.count(u), u > 3 ? 1u : 0u) << u;
    if (stored.count(u)) { EXPECT_EQ(stored.at(u).image.size(), 150u); }
  }
  EXPECT_EQ(rig.avatars.in_progress(), 0u);
}

TEST(AvatarReception, FirstPieceRestartsAndSetsTheKind) {
  PieceRig rig;
  on_avatar_piece(rig.env, rig.avatars, messages::AvatarPiece{4, messages::AvatarKind::Png, 1, 0, false, {1, 1}});
  on_avatar_piece(rig.env, rig.avatars, messages::AvatarPiece{4, messages::AvatarKind::Gif, 2, 0, false, {2, 2, 2}});
  // The kind here disagrees with the Gif of the restarted assembly, so the result shows which
  // piece the kind is taken from. The bytes {1, 1} from before the restart must be gone.
  on_avatar_piece(rig.env, rig.avatars, messages::AvatarPiece{4, messages::AvatarKind::Png, 5, 1, true, {3}});
  auto got = rig.read([](const state::State& st) { return st.avatars.at(4); });
  EXPECT_EQ(got, (state::AvatarEntry{{2, 2, 2, 3}, messages::AvatarKind::Gif, 5}));  // kind of the first piece, ver of the last
}

}  // namespace
}  // namespace net
