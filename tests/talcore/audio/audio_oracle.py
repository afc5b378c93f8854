"""Independent checks of the voice engine's audio, with Python's wave module
and numpy (Debian's /usr/bin/python3).

  wavinfo FILE                  -> "channels rate sampwidth frames"
  peak FILE                     -> dominant frequency in Hz (numpy rfft, Hann window)
  xcorr REF OUT START END MAXLAG -> "corr lag": the best normalised correlation of
                                   REF[START:END] with OUT shifted by 0..MAXLAG samples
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
        spec = np.abs(np.fft.rfft(x * np.hanning(len(x)), n=1 << 17))
        freqs = np.fft.rfftfreq(1 << 17, 1.0 / 48000)
        print(f"{freqs[int(np.argmax(spec))]:.1f}")
    elif cmd == "xcorr":
        ref, _ = read(sys.argv[2])
        out, _ = read(sys.argv[3])
        start, end, maxlag = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
        seg = ref[start:end]
        seg = seg - seg.mean()
        best, best_lag = -1.0, 0
        # The output runs behind the input by the buffering delay: search it.
        need = end + maxlag
        if len(out) < need:
            out = np.concatenate([out, np.zeros(need - len(out))])
        n = len(seg)
        # Cross-correlation by FFT over the lag range.
        window = out[start:start + n + maxlag]
        size = 1 << int(np.ceil(np.log2(len(window) + n)))
        c = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(seg, size)), size)[: maxlag + 1]
        # Energy of each shifted window, for normalisation.
        cs = np.concatenate([[0.0], np.cumsum(window ** 2)])
        energy = cs[n:n + maxlag + 1] - cs[0:maxlag + 1]
        norm = np.sqrt(energy * np.dot(seg, seg))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = np.where(norm > 0, c / norm, 0.0)
        best_lag = int(np.argmax(r))
        best = float(r[best_lag])
        print(f"{best:.4f} {best_lag}")
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
