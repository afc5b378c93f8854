#pragma once
// Protocol constants shared by the client and the test server, in one place.

#include <cstdint>

#include "messages/wire.h"  // MAX_FRAME

namespace messages {

// Announced by the client as `protocol_version` of `Login`.
inline constexpr std::uint16_t PROTOCOL_VERSION = 31;

// Largest `data` of one AvatarChunk, UploadFile or UploadMap piece.
inline constexpr std::size_t UPLOAD_PIECE_SIZE = 49'152;

// Largest board picture (map) the client uploads; larger ones are refused
// before any piece is sent.
inline constexpr std::uint64_t MAP_MAX_BYTES = 8'388'608;

// Channel emblem sent in UploadChannelEmblem: byte budget and longest side.
inline constexpr std::size_t EMBLEM_MAX_BYTES = 57'344;
inline constexpr unsigned EMBLEM_MAX_SIDE_PX = 256;

// Screenshot attached to Feedback: byte budget and longest side.
inline constexpr std::size_t FEEDBACK_IMAGE_MAX_BYTES = 57'344;
inline constexpr unsigned FEEDBACK_IMAGE_MAX_SIDE_PX = 1'000;

// Largest picture file accepted as the source of an emblem or a screenshot.
inline constexpr std::uint64_t PICTURE_SOURCE_MAX_BYTES = 26'214'400;

// Digits of a channel PIN (JoinByPin.pin).
inline constexpr unsigned PIN_DIGITS = 8;

// Shortest password the client lets the user send in AuthRegister/AuthLogin.
inline constexpr unsigned MIN_PASSWORD_CHARS = 8;

// Direct-message photo (SendDm.image): longest side and byte budget.
inline constexpr unsigned DM_IMAGE_MAX_SIDE_PX = 1'600;
inline constexpr std::size_t DM_IMAGE_MAX_BYTES = 921'600;

// PollVote.option value that withdraws the user's vote.
inline constexpr std::uint8_t POLL_VOTE_WITHDRAW = 255;

// LAN discovery: UDP port and the 4-byte magic in front of every datagram.
inline constexpr std::uint16_t DISCOVERY_PORT = 47'654;
inline constexpr char DISCOVERY_MAGIC[4] = {'V', 'X', 'P', 'K'};

// Default TCP control port of a server.
inline constexpr std::uint16_t DEFAULT_CONTROL_PORT = 7'001;

// Size of a fixed UDP token / hello MAC / keys on the wire.
inline constexpr std::size_t UDP_TOKEN_BYTES = 16;
inline constexpr std::size_t KEY_BYTES = 32;

// Radio waves: 0 is the whole channel, 1..10 are F1..F10.
inline constexpr std::uint8_t WAVE_ALL = 0;
inline constexpr std::uint8_t WAVE_MAX = 10;

}  // namespace messages
