#pragma once
// Every text of the crypto module, once. The Noise failure texts are our own
// implementation's descriptions; the user sees them behind "noise: ".

namespace crypto::texts {

// Blob structure faults.
inline constexpr const char* BROKEN_CHUNK = "битый чанк";
inline constexpr const char* BLOB_TAIL = "хвост блоба";

// The receiving side of a control connection refuses a frame length of 0 or
// above MAX_FRAME with this text and ends the connection.
inline constexpr const char* BAD_FRAME_LENGTH = "некорректная длина кадра";

// CryptoError::VoiceCipher.
inline constexpr const char* VOICE_CIPHER = "ошибка шифрования голоса";

// Noise implementation faults.
inline constexpr const char* NOISE_DECRYPT = "расшифровка не удалась";
inline constexpr const char* NOISE_ENCRYPT = "шифрование не удалось";
inline constexpr const char* NOISE_NONCE_EXHAUSTED = "счётчик nonce исчерпан";
inline constexpr const char* NOISE_MESSAGE_TOO_LONG = "сообщение длиннее 65535 байт";
inline constexpr const char* NOISE_MESSAGE_TOO_SHORT = "сообщение короче тега";
inline constexpr const char* NOISE_HANDSHAKE_TOO_SHORT = "сообщение рукопожатия слишком короткое";
inline constexpr const char* NOISE_HANDSHAKE_BUFFER = "сообщение рукопожатия не помещается в буфер";
inline constexpr const char* NOISE_OUT_OF_TURN = "шаг рукопожатия не по очереди";
inline constexpr const char* NOISE_NOT_FINISHED = "рукопожатие не завершено";
inline constexpr const char* NOISE_MISSING_KEY = "не задан статический ключ";
inline constexpr const char* NOISE_DH = "ошибка X25519";
inline constexpr const char* NOISE_KEYGEN = "не удалось создать ключ";
inline constexpr const char* NOISE_HASH = "ошибка BLAKE2s";

}  // namespace crypto::texts
