"""Independent checks of the voice engine's audio, with Python's wave module
and numpy (Debian's /usr/bin/python3).

  wavinfo FILE                  -> "channels rate sampwidth frames"
  peak FILE                     -> dominant frequency in Hz (numpy rfft, Hann window)
  xcorr REF OUT START END MAXLAG [WIN]
                                -> "mean min windows lag": REF[START:END] cut into windows
                                   of WIN samples, each correlated (normalised) with OUT
                                   shifted by its own best lag in 0..MAXLAG
  rawpeak FILE                  -> dominant frequency of raw s16le mono 48000 Hz (as parec --raw writes)
  rawrms FILE [SKIP]            -> RMS (full scale 1.0) of raw s16le, after SKIP samples
  onset RAW LEVEL               -> index of the first sample of raw s16le whose magnitude reaches
                                   LEVEL (full scale 1.0); -1 when none does
  ncc REF RAW                   -> "corr lag seconds": the normalised cross-correlation of the whole of REF
                                   (a 48000 Hz WAV) with raw s16le mono 48000 Hz RAW at its best lag
                                   (samples into RAW), over every lag where REF starts inside RAW; then
                                   the mean of each voiced second's own best correlation within 100 ms
                                   of that lag
"""
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
        return np.frombuffer(data, dtype="<i2").astype(np.float64), w


def main():
    cmd = sys.argv[1]
    if cmd == "wavinfo":
        with wave.open(sys.argv[2], "rb") as w:
            print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())
    elif cmd == "peak":
        x, w = read(sys.argv[2])
        spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n=1 << 17))
        freqs = np.fft.rfftfreq(1 << 17, 1.0 / 48000)
        print(f"{freqs[int(np.argmax(spectrum))]:.1f}")
    elif cmd == "xcorr":
        ref, _ = read(sys.argv[2])
        out, _ = read(sys.argv[3])
        start, end, maxlag = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
        win = int(sys.argv[7]) if len(sys.argv) > 7 else end - start
        need = end + maxlag
        if len(out) < need:
            out = np.concatenate([out, np.zeros(need - len(out))])
        # Windows of `win` samples, each with its own best lag in 0..maxlag:
        # the jitter buffer may change the delay between talk spurts and
        # within one. Windows that hold almost nothing of the reference
        # (pauses between words) are left out.
        results = []
        energy_all = np.mean(ref[start:end] ** 2)
        for a in range(start, end - win + 1, win):
            seg = ref[a:a + win] - ref[a:a + win].mean()
            if np.mean(seg ** 2) < 0.1 * energy_all:
                continue
            window = out[a:a + win + maxlag]
            size = 1 << int(np.ceil(np.log2(len(window) + win)))
            c = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(seg, size)), size)[: maxlag + 1]
            cs = np.concatenate([[0.0], np.cumsum(window ** 2)])
            energy = cs[win:win + maxlag + 1] - cs[0:maxlag + 1]
            norm = np.sqrt(energy * np.dot(seg, seg))
            with np.errstate(divide="ignore", invalid="ignore"):
                r = np.where(norm > 0, c / norm, 0.0)
            lag = int(np.argmax(r))
            results.append((float(r[lag]), lag))
        if not results:
            print("0 0 0 0")
        else:
            corrs = [c for c, _ in results]
            print(f"{np.mean(corrs):.4f} {min(corrs):.4f} {len(corrs)} {results[0][1]}")
    elif cmd == "rawpeak":
        x = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64)
        spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n=1 << 18))
        freqs = np.fft.rfftfreq(1 << 18, 1.0 / 48000)
        print(f"{freqs[int(np.argmax(spectrum))]:.1f}")
    elif cmd == "rawrms":
        x = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64) / 32768.0
        skip = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        x = x[skip:]
        print(f"{np.sqrt(np.mean(x ** 2)) if len(x) else 0.0:.6f}")
    elif cmd == "onset":
        x = np.abs(np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64)) / 32768.0
        hits = np.nonzero(x >= float(sys.argv[3]))[0]
        print(int(hits[0]) if len(hits) else -1)
    elif cmd == "ncc":
        ref, _ = read(sys.argv[2])
        out = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64)
        ref = ref - ref.mean()
        if len(out) == 0 or not np.any(ref):
            print("0 0")
            return
        size = 1 << int(np.ceil(np.log2(len(out) + len(ref))))
        c = np.fft.irfft(np.fft.rfft(out, size) * np.conj(np.fft.rfft(ref, size)), size)[: len(out)]
        # The recording's energy under the reference at each lag (the
        # reference may run past the recording's end: zeros there).
        cs = np.concatenate([[0.0], np.cumsum(out ** 2)])
        lags = np.arange(len(out))
        energy = cs[np.minimum(lags + len(ref), len(out))] - cs[lags]
        norm = np.sqrt(energy * np.dot(ref, ref))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = np.where(norm > 0, c / norm, 0.0)
        lag = int(np.argmax(r))
        # Then each second of the reference on its own, near that lag (the
        # jitter buffer may move the delay between and within talk spurts by
        # some tens of milliseconds): the mean over the seconds that carry
        # sound.
        seg, slack = 48000, 4800
        corrs = []
        for a in range(0, len(ref) - seg // 2, seg):
            piece = ref[a:a + seg]
            if np.mean(piece ** 2) < 0.1 * np.mean(ref ** 2):
                continue
            lo = max(0, lag + a - slack)
            window = out[lo:lag + a + len(piece) + slack]
            if len(window) < len(piece):
                corrs.append(0.0)
                continue
            n = len(window) - len(piece) + 1
            size = 1 << int(np.ceil(np.log2(len(window) + len(piece))))
            cc = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(piece, size)), size)[:n]
            cw = np.concatenate([[0.0], np.cumsum(window ** 2)])
            e = cw[len(piece):len(piece) + n] - cw[:n]
            with np.errstate(divide="ignore", invalid="ignore"):
                rr = np.where(e > 0, cc / np.sqrt(e * np.dot(piece, piece)), 0.0)
            corrs.append(float(np.max(rr)))
        print(f"{r[lag]:.4f} {lag} {np.mean(corrs) if corrs else 0.0:.4f}")
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
