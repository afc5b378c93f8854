#!/usr/bin/python3
"""Draws the client's embedded pictures: reactions, default avatars,
stickers, role icons, video-link posters, sprite-sheet animations and the
channel-theme icons. Everything is computed from the picture's name, so a
run on the same Debian packages writes the same files; the output is
committed (client/art/assets, client/theme_icons/assets) and embedded into
the program at build time.

    /usr/bin/python3 tools/artgen/make_art.py [REPO_ROOT]

Every file is a lossy WebP in the simple format (one VP8 chunk, no alpha).
"""

import colorsys
import hashlib
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SS = 2  # supersampling factor for smooth edges
QUALITY = 82

REACTIONS = ["react_100", "react_fire", "react_heart", "react_like", "react_lol", "react_sad", "react_salute",
             "react_wow"]
AVATARS = ["ava_alien", "ava_astronaut", "ava_bear", "ava_cat", "ava_cyborg", "ava_deer", "ava_diver", "ava_dragon",
           "ava_fox", "ava_gasmask", "ava_helmet", "ava_kitsune", "ava_knight", "ava_mecha", "ava_ninja",
           "ava_operator", "ava_owl", "ava_panda", "ava_phoenix", "ava_pilot", "ava_samurai", "ava_skull",
           "ava_tiger", "ava_wolf"]
STICKERS = ["stk_afk", "stk_alarm", "stk_alien", "stk_bye", "stk_clap", "stk_coffee", "stk_coolfire",
            "stk_facepalm", "stk_flex", "stk_gamepad", "stk_lolcat", "stk_love", "stk_onair", "stk_party",
            "stk_pizza", "stk_popcorn", "stk_question", "stk_rocket", "stk_shush", "stk_skull", "stk_sleep",
            "stk_thumbdown", "stk_thumbup", "stk_trophy"]
ANIM_STICKERS = ["stk_facepalm_anim", "stk_rocket_anim", "stk_skull_anim", "stk_thumbup_anim", "stk_trophy_anim"]
ROLES = ["role_assault", "role_commander", "role_driver", "role_generic", "role_gunner", "role_medic", "role_scout",
         "role_sniper"]
POSTERS = ["poster_rutube", "poster_tiktok", "poster_vk", "poster_youtube"]
ANIMATIONS = ["commander_drum_anim", "logo_anim", "react_burst_anim", "splash_mobile_anim"]

STICKER_CAPTIONS = {
    "stk_afk": "AFK", "stk_alarm": "ТРЕВОГА", "stk_alien": "ПРИВЕТ", "stk_bye": "ПОКА", "stk_clap": "БРАВО",
    "stk_coffee": "КОФЕ", "stk_coolfire": "ОГОНЬ", "stk_facepalm": "НУ ВОТ", "stk_flex": "СИЛА",
    "stk_gamepad": "ИГРАЕМ", "stk_lolcat": "ЛОЛ", "stk_love": "ЛЮБЛЮ", "stk_onair": "В ЭФИРЕ",
    "stk_party": "УРА", "stk_pizza": "ПИЦЦА", "stk_popcorn": "ЖДУ", "stk_question": "???", "stk_rocket": "ВЗЛЁТ",
    "stk_shush": "ТСС", "stk_skull": "ВСЁ", "stk_sleep": "СПЛЮ", "stk_thumbdown": "НЕТ", "stk_thumbup": "ДА",
    "stk_trophy": "ПОБЕДА",
}


def seed(name):
    return int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "big")


def hue_colour(h, s=0.65, v=0.9):
    r, g, b = colorsys.hsv_to_rgb(h % 1.0, s, v)
    return (int(r * 255), int(g * 255), int(b * 255))


def font(px):
    return ImageFont.truetype(FONT_BOLD, px)


def canvas(w, h, top, bottom):
    """A vertical gradient, supersampled."""
    img = Image.new("RGB", (w * SS, h * SS))
    d = ImageDraw.Draw(img)
    for y in range(h * SS):
        t = y / max(1, h * SS - 1)
        d.line([(0, y), (w * SS, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)))
    return img, d


def finish(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def centred_text(d, cx, cy, text, px, fill):
    f = font(px)
    box = d.textbbox((0, 0), text, font=f)
    d.text((cx - (box[2] - box[0]) / 2 - box[0], cy - (box[3] - box[1]) / 2 - box[1]), text, font=f, fill=fill)


def fit_text(d, cx, cy, text, px, max_w, fill):
    while px > 8:
        box = d.textbbox((0, 0), text, font=font(px))
        if box[2] - box[0] <= max_w:
            break
        px -= 2
    centred_text(d, cx, cy, text, px, fill)


# ---------------------------------------------------------------- motifs
# Each motif draws into a square of side `s` whose top-left is (x, y) on a
# supersampled canvas; `t` (0..1) is the animation phase.

def m_heart(d, x, y, s, col, t=0.0):
    k = 1.0 + 0.12 * math.sin(t * 2 * math.pi)
    cx, cy, r = x + s / 2, y + s / 2, s * 0.2 * k
    d.ellipse([cx - 2 * r, cy - 1.6 * r, cx, cy + 0.4 * r], fill=col)
    d.ellipse([cx, cy - 1.6 * r, cx + 2 * r, cy + 0.4 * r], fill=col)
    d.polygon([(cx - 1.93 * r, cy - 0.2 * r), (cx + 1.93 * r, cy - 0.2 * r), (cx, cy + 2.1 * r)], fill=col)


def m_flame(d, x, y, s, col, t=0.0):
    cx, base = x + s / 2, y + s * 0.85
    sway = math.sin(t * 2 * math.pi) * s * 0.05
    outer = [(cx - s * 0.28, base - s * 0.15), (cx - s * 0.2, base - s * 0.45), (cx - s * 0.05 + sway, base - s * 0.7),
             (cx + sway, base - s * 0.78), (cx + s * 0.12 + sway, base - s * 0.55), (cx + s * 0.28, base - s * 0.35),
             (cx + s * 0.26, base - s * 0.12), (cx, base)]
    d.polygon(outer, fill=col)
    inner = [(cx - s * 0.12, base - s * 0.1), (cx - s * 0.06, base - s * 0.32), (cx + sway * 0.5, base - s * 0.48),
             (cx + s * 0.12, base - s * 0.25), (cx + s * 0.1, base - s * 0.06)]
    d.polygon(inner, fill=(255, 226, 120))


def m_thumb(d, x, y, s, col, t=0.0, down=False):
    lift = math.sin(t * 2 * math.pi) * s * 0.05
    def p(px, py):
        py = py if not down else 1.0 - py
        return (x + px * s, y + py * s - lift)
    d.polygon([p(0.38, 0.45), p(0.5, 0.18), p(0.6, 0.2), p(0.58, 0.42), p(0.8, 0.42), p(0.82, 0.52), p(0.76, 0.8),
               p(0.38, 0.8)], fill=col)
    d.polygon([p(0.18, 0.45), p(0.33, 0.45), p(0.33, 0.82), p(0.18, 0.82)], fill=col)


def m_face(d, x, y, s, col, mood, t=0.0):
    cx, cy, r = x + s / 2, y + s / 2, s * 0.38
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=col)
    ink = (40, 30, 20)
    e = r * 0.13
    if mood == "lol":
        for sx in (-1, 1):
            d.arc([cx + sx * r * 0.38 - e * 2, cy - r * 0.35 - e, cx + sx * r * 0.38 + e * 2, cy - r * 0.35 + e * 2],
                  200, 340, fill=ink, width=max(2, int(s * 0.03)))
        d.chord([cx - r * 0.55, cy - r * 0.05, cx + r * 0.55, cy + r * 0.65], 0, 180, fill=ink)
    else:
        for sx in (-1, 1):
            d.ellipse([cx + sx * r * 0.38 - e, cy - r * 0.3 - e * 1.4, cx + sx * r * 0.38 + e, cy - r * 0.3 + e * 1.4],
                      fill=ink)
        if mood == "wow":
            d.ellipse([cx - r * 0.18, cy + r * 0.15, cx + r * 0.18, cy + r * 0.6], fill=ink)
        elif mood == "sad":
            d.arc([cx - r * 0.4, cy + r * 0.25, cx + r * 0.4, cy + r * 0.8], 200, 340, fill=ink, width=max(2, int(s * 0.03)))
            d.ellipse([cx + r * 0.3, cy - r * 0.05, cx + r * 0.5, cy + r * 0.3], fill=(90, 170, 255))
        elif mood == "salute":
            d.line([cx - r * 0.35, cy + r * 0.4, cx + r * 0.35, cy + r * 0.4], fill=ink, width=max(2, int(s * 0.03)))
            d.polygon([(cx - r * 1.05, cy - r * 0.75), (cx - r * 0.2, cy - r * 0.95), (cx - r * 0.1, cy - r * 0.7),
                       (cx - r * 0.9, cy - r * 0.45)], fill=(255, 205, 150))
        else:  # smile
            d.arc([cx - r * 0.5, cy, cx + r * 0.5, cy + r * 0.6], 20, 160, fill=ink, width=max(2, int(s * 0.035)))


def m_rocket(d, x, y, s, col, t=0.0):
    up = t * s * 0.12
    cx = x + s / 2
    top, bot = y + s * 0.12 - up, y + s * 0.7 - up
    d.polygon([(cx, top), (cx + s * 0.13, top + s * 0.2), (cx + s * 0.13, bot), (cx - s * 0.13, bot),
               (cx - s * 0.13, top + s * 0.2)], fill=(230, 235, 245))
    d.ellipse([cx - s * 0.06, top + s * 0.22, cx + s * 0.06, top + s * 0.34], fill=col)
    d.polygon([(cx - s * 0.13, bot - s * 0.15), (cx - s * 0.25, bot + s * 0.05), (cx - s * 0.13, bot)], fill=col)
    d.polygon([(cx + s * 0.13, bot - s * 0.15), (cx + s * 0.25, bot + s * 0.05), (cx + s * 0.13, bot)], fill=col)
    flick = 0.1 + 0.08 * abs(math.sin(t * 6 * math.pi))
    d.polygon([(cx - s * 0.09, bot), (cx + s * 0.09, bot), (cx, bot + s * flick * 1.6)], fill=(255, 170, 40))


def m_skull(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s * 0.45 + math.sin(t * 2 * math.pi) * s * 0.03
    r = s * 0.3
    d.ellipse([cx - r, cy - r, cx + r, cy + r * 0.9], fill=(235, 235, 228))
    d.rectangle([cx - r * 0.55, cy + r * 0.5, cx + r * 0.55, cy + r * 1.2], fill=(235, 235, 228))
    for sx in (-1, 1):
        d.ellipse([cx + sx * r * 0.42 - r * 0.25, cy - r * 0.15, cx + sx * r * 0.42 + r * 0.25, cy + r * 0.35],
                  fill=(30, 30, 36))
    d.polygon([(cx, cy + r * 0.4), (cx - r * 0.12, cy + r * 0.62), (cx + r * 0.12, cy + r * 0.62)], fill=(30, 30, 36))
    for i in range(-2, 3):
        d.line([cx + i * r * 0.2, cy + r * 0.85, cx + i * r * 0.2, cy + r * 1.2], fill=(60, 60, 66),
               width=max(1, int(s * 0.015)))


def m_trophy(d, x, y, s, col, t=0.0):
    cx = x + s / 2
    gold = (250, 200, 60)
    d.chord([cx - s * 0.25, y + s * 0.05, cx + s * 0.25, y + s * 0.6], 0, 180, fill=gold)
    d.rectangle([cx - s * 0.25, y + s * 0.18, cx + s * 0.25, y + s * 0.33], fill=gold)
    for sx in (-1, 1):
        d.arc([cx + sx * s * 0.3 - s * 0.1, y + s * 0.2, cx + sx * s * 0.3 + s * 0.1, y + s * 0.42],
              0, 360, fill=gold, width=max(2, int(s * 0.03)))
    d.rectangle([cx - s * 0.05, y + s * 0.58, cx + s * 0.05, y + s * 0.72], fill=gold)
    d.rectangle([cx - s * 0.18, y + s * 0.72, cx + s * 0.18, y + s * 0.82], fill=(150, 100, 40))
    a = t * 2 * math.pi
    sx, sy = cx + math.cos(a) * s * 0.35, y + s * 0.3 + math.sin(a) * s * 0.2
    d.polygon([(sx, sy - s * 0.06), (sx + s * 0.02, sy), (sx, sy + s * 0.06), (sx - s * 0.02, sy)], fill=(255, 255, 255))


def m_star(d, x, y, s, col, t=0.0, points=5):
    cx, cy = x + s / 2, y + s / 2
    rot = t * 2 * math.pi / points
    pts = []
    for i in range(points * 2):
        r = s * (0.4 if i % 2 == 0 else 0.17)
        a = -math.pi / 2 + rot + i * math.pi / points
        pts.append((cx + math.cos(a) * r, cy + math.sin(a) * r))
    d.polygon(pts, fill=col)


def m_ring(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s / 2
    w = max(2, int(s * 0.08))
    d.ellipse([cx - s * 0.36, cy - s * 0.36, cx + s * 0.36, cy + s * 0.36], outline=col, width=w)
    a0 = t * 360
    d.arc([cx - s * 0.36, cy - s * 0.36, cx + s * 0.36, cy + s * 0.36], a0, a0 + 70, fill=(255, 255, 255), width=w)


def m_cross(d, x, y, s, col, t=0.0):
    cx, cy, a, b = x + s / 2, y + s / 2, s * 0.1, s * 0.32
    d.rectangle([cx - a, cy - b, cx + a, cy + b], fill=col)
    d.rectangle([cx - b, cy - a, cx + b, cy + a], fill=col)


def m_crosshair(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s / 2
    w = max(2, int(s * 0.05))
    d.ellipse([cx - s * 0.3, cy - s * 0.3, cx + s * 0.3, cy + s * 0.3], outline=col, width=w)
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        d.line([cx + dx * s * 0.12, cy + dy * s * 0.12, cx + dx * s * 0.42, cy + dy * s * 0.42], fill=col, width=w)
    d.ellipse([cx - w, cy - w, cx + w, cy + w], fill=col)


def m_wheel(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s / 2
    w = max(2, int(s * 0.07))
    d.ellipse([cx - s * 0.34, cy - s * 0.34, cx + s * 0.34, cy + s * 0.34], outline=col, width=w)
    for k in range(3):
        a = t * 2 * math.pi + k * 2 * math.pi / 3
        d.line([cx, cy, cx + math.cos(a) * s * 0.32, cy + math.sin(a) * s * 0.32], fill=col, width=w)
    d.ellipse([cx - s * 0.08, cy - s * 0.08, cx + s * 0.08, cy + s * 0.08], fill=col)


def m_bolt(d, x, y, s, col, t=0.0):
    d.polygon([(x + s * 0.55, y + s * 0.08), (x + s * 0.25, y + s * 0.55), (x + s * 0.47, y + s * 0.55),
               (x + s * 0.4, y + s * 0.92), (x + s * 0.75, y + s * 0.42), (x + s * 0.53, y + s * 0.42)], fill=col)


def m_eye(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s / 2
    d.ellipse([cx - s * 0.4, cy - s * 0.22, cx + s * 0.4, cy + s * 0.22], fill=col)
    d.ellipse([cx - s * 0.15, cy - s * 0.15, cx + s * 0.15, cy + s * 0.15], fill=(25, 28, 35))


def m_bars(d, x, y, s, col, t=0.0):
    for i in range(4):
        h = s * (0.2 + 0.15 * i)
        d.rectangle([x + s * (0.16 + i * 0.18), y + s * 0.8 - h, x + s * (0.28 + i * 0.18), y + s * 0.8], fill=col)


def m_play(d, x, y, s, col, t=0.0):
    cx, cy = x + s / 2, y + s / 2
    d.polygon([(cx - s * 0.18, cy - s * 0.25), (cx + s * 0.28, cy), (cx - s * 0.18, cy + s * 0.25)], fill=col)


def m_question(d, x, y, s, col, t=0.0):
    centred_text(d, x + s / 2, y + s / 2, "?", int(s * 0.7), col)


MOTIFS = {
    "heart": m_heart, "flame": m_flame, "thumb": m_thumb, "rocket": m_rocket, "skull": m_skull, "trophy": m_trophy,
    "star": m_star, "ring": m_ring, "cross": m_cross, "crosshair": m_crosshair, "wheel": m_wheel, "bolt": m_bolt,
    "eye": m_eye, "bars": m_bars, "play": m_play, "question": m_question,
}

STICKER_MOTIF = {
    "stk_afk": ("ring", None), "stk_alarm": ("bolt", None), "stk_alien": ("face", "smile"), "stk_bye": ("face", "smile"),
    "stk_clap": ("star", None), "stk_coffee": ("ring", None), "stk_coolfire": ("flame", None),
    "stk_facepalm": ("face", "sad"), "stk_flex": ("bolt", None), "stk_gamepad": ("cross", None),
    "stk_lolcat": ("face", "lol"), "stk_love": ("heart", None), "stk_onair": ("play", None),
    "stk_party": ("star", None), "stk_pizza": ("star", None), "stk_popcorn": ("bars", None),
    "stk_question": ("question", None), "stk_rocket": ("rocket", None), "stk_shush": ("face", "salute"),
    "stk_skull": ("skull", None), "stk_sleep": ("face", "wow"), "stk_thumbdown": ("thumbdown", None),
    "stk_thumbup": ("thumb", None), "stk_trophy": ("trophy", None),
}


def draw_motif(d, key, mood, x, y, s, col, t=0.0):
    if key == "face":
        m_face(d, x, y, s, col, mood, t)
    elif key == "thumbdown":
        m_thumb(d, x, y, s, col, t, down=True)
    else:
        MOTIFS[key](d, x, y, s, col, t)


# ---------------------------------------------------------------- groups

def reaction(name):
    s = 128
    h = (seed(name) % 360) / 360
    img, d = canvas(s, s, (24, 27, 34), (14, 16, 22))
    S = s * SS
    kind = name[len("react_"):]
    if kind == "100":
        centred_text(d, S / 2, S * 0.45, "100", int(S * 0.38), (255, 77, 94))
        d.line([S * 0.2, S * 0.7, S * 0.8, S * 0.66], fill=(255, 77, 94), width=int(S * 0.04))
        d.line([S * 0.22, S * 0.8, S * 0.78, S * 0.76], fill=(255, 77, 94), width=int(S * 0.04))
    elif kind == "fire":
        m_flame(d, 0, 0, S, (255, 120, 30))
    elif kind == "heart":
        m_heart(d, 0, 0, S, (240, 60, 90))
    elif kind == "like":
        m_thumb(d, 0, 0, S, (250, 200, 80))
    else:
        m_face(d, 0, 0, S, (250, 200, 70), kind)
    return finish(img, s, s)


def avatar(name):
    s = 256
    h = (seed(name) % 1000) / 1000
    img, d = canvas(s, s, hue_colour(h, 0.55, 0.75), hue_colour(h + 0.08, 0.7, 0.35))
    S = s * SS
    body = hue_colour(h + 0.5, 0.35, 0.95)
    d.ellipse([S * 0.18, S * 0.7, S * 0.82, S * 1.25], fill=body)
    d.ellipse([S * 0.3, S * 0.2, S * 0.7, S * 0.64], fill=body)
    # a mark that tells the avatars apart: the first letters of the name
    label = name[len("ava_"):][:2].upper()
    d.ellipse([S * 0.36, S * 0.3, S * 0.64, S * 0.56], fill=hue_colour(h, 0.6, 0.45))
    centred_text(d, S / 2, S * 0.43, label, int(S * 0.12), (255, 255, 255))
    return finish(img, s, s)


def sticker_frame(d, name, x, y, s, t=0.0):
    base = name[:-len("_anim")] if name.endswith("_anim") else name
    h = (seed(base) % 1000) / 1000
    col = hue_colour(h, 0.6, 0.95)
    d.rounded_rectangle([x + s * 0.04, y + s * 0.04, x + s * 0.96, y + s * 0.96], radius=s * 0.16,
                        fill=hue_colour(h, 0.45, 0.28))
    key, mood = STICKER_MOTIF[base]
    draw_motif(d, key, mood, x + s * 0.15, y + s * 0.06, s * 0.7, col, t)
    fit_text(d, x + s / 2, y + s * 0.84, STICKER_CAPTIONS[base], int(s * 0.14), s * 0.8, (255, 255, 255))


def sticker(name):
    s = 256
    img, d = canvas(s, s, (20, 22, 28), (20, 22, 28))
    sticker_frame(d, name, 0, 0, s * SS)
    return finish(img, s, s)


def sheet(draw_frame):
    """16 frames of 128 × 128 in 4 columns and 4 rows, left to right, then
    top to bottom."""
    img, d = canvas(512, 512, (16, 18, 24), (16, 18, 24))
    f = 128 * SS
    for n in range(16):
        c, r = n % 4, n // 4
        draw_frame(d, c * f, r * f, f, n / 16.0)
    return finish(img, 512, 512)


def anim_sticker(name):
    return sheet(lambda d, x, y, s, t: sticker_frame(d, name, x, y, s, t))


ROLE_MOTIF = {
    "role_assault": "bolt", "role_commander": "star", "role_driver": "wheel", "role_generic": "ring",
    "role_gunner": "bars", "role_medic": "cross", "role_scout": "eye", "role_sniper": "crosshair",
}


def role(name):
    s = 128
    h = (seed(name) % 1000) / 1000
    img, d = canvas(s, s, (25, 28, 35), (17, 19, 24))
    S = s * SS
    d.ellipse([S * 0.06, S * 0.06, S * 0.94, S * 0.94], fill=hue_colour(h, 0.5, 0.35))
    col = (255, 80, 80) if name == "role_medic" else hue_colour(h, 0.55, 1.0)
    MOTIFS[ROLE_MOTIF[name]](d, S * 0.18, S * 0.18, S * 0.64, col)
    return finish(img, s, s)


POSTER_LOOK = {
    "poster_rutube": ("RUTUBE", (16, 24, 48), (0, 170, 255)),
    "poster_tiktok": ("TikTok", (10, 10, 14), (37, 244, 238)),
    "poster_vk": ("VK Видео", (20, 40, 80), (0, 119, 255)),
    "poster_youtube": ("YouTube", (30, 12, 12), (255, 0, 0)),
}


def poster(name):
    w, h = 480, 270
    title, bg, mark = POSTER_LOOK[name]
    img, d = canvas(w, h, bg, tuple(max(0, c - 8) for c in bg))
    W, H = w * SS, h * SS
    d.rounded_rectangle([W / 2 - H * 0.2, H * 0.22, W / 2 + H * 0.2, H * 0.5], radius=H * 0.06, fill=mark)
    m_play(d, W / 2 - H * 0.14, H * 0.22, H * 0.28, (255, 255, 255))
    centred_text(d, W / 2, H * 0.72, title, int(H * 0.13), (240, 240, 240))
    return finish(img, w, h)


def animation(name):
    if name == "commander_drum_anim":
        def fr(d, x, y, s, t):
            cx, cy = x + s / 2, y + s / 2
            d.ellipse([cx - s * 0.38, cy - s * 0.38, cx + s * 0.38, cy + s * 0.38], fill=(60, 50, 40))
            for k in range(8):
                a = t * 2 * math.pi + k * math.pi / 4
                px, py = cx + math.cos(a) * s * 0.26, cy + math.sin(a) * s * 0.26
                col = (242, 169, 0) if k == 0 else (200, 190, 170)
                d.ellipse([px - s * 0.06, py - s * 0.06, px + s * 0.06, py + s * 0.06], fill=col)
            m_star(d, cx - s * 0.12, cy - s * 0.12, s * 0.24, (242, 169, 0))
    elif name == "logo_anim":
        def fr(d, x, y, s, t):
            m_ring(d, x, y, s, (242, 169, 0), t)
            centred_text(d, x + s / 2, y + s / 2, "Л", int(s * 0.36), (238, 241, 246))
    elif name == "react_burst_anim":
        def fr(d, x, y, s, t):
            cx, cy = x + s / 2, y + s / 2
            for k in range(10):
                a = k * 2 * math.pi / 10
                r = s * (0.08 + 0.36 * t)
                rr = s * 0.05 * (1.0 - t) + s * 0.01
                px, py = cx + math.cos(a) * r, cy + math.sin(a) * r
                d.ellipse([px - rr, py - rr, px + rr, py + rr], fill=hue_colour(k / 10))
    else:  # splash_mobile_anim
        def fr(d, x, y, s, t):
            cx, cy = x + s / 2, y + s / 2
            d.rounded_rectangle([cx - s * 0.2, cy - s * 0.36, cx + s * 0.2, cy + s * 0.36], radius=s * 0.06,
                                fill=(59, 63, 71))
            k = 0.5 + 0.5 * math.sin(t * 2 * math.pi)
            d.rounded_rectangle([cx - s * 0.16, cy - s * 0.3, cx + s * 0.16, cy + s * 0.26], radius=s * 0.03,
                                fill=(int(40 + 200 * k), int(40 + 130 * k), 30))
    return sheet(fr)


# ------------------------------------------------------- channel themes

THEME_LOOK = {  # code: (hue, motif)
    0: (0.12, "ring"),       # common channel
    1: (0.95, "heart"),      # family
    2: (0.33, "crosshair"),  # gaming squad
    3: (0.60, "bars"),       # business
    4: (0.08, "star"),       # friends
    5: (0.75, "cross"),      # community
}


def theme_frame(d, code, x, y, s, t=0.0):
    h, motif = THEME_LOOK[code]
    d.rounded_rectangle([x + s * 0.04, y + s * 0.04, x + s * 0.96, y + s * 0.96], radius=s * 0.22,
                        fill=hue_colour(h, 0.5, 0.3))
    MOTIFS[motif](d, x + s * 0.16, y + s * 0.16, s * 0.68, hue_colour(h, 0.6, 1.0), t)


def theme_still(code):
    img, d = canvas(256, 256, (17, 19, 24), (17, 19, 24))
    theme_frame(d, code, 0, 0, 256 * SS)
    return finish(img, 256, 256)


def theme_sheet(code):
    return sheet(lambda d, x, y, s, t: theme_frame(d, code, x, y, s, t))


def save(img, path):
    assert img.mode == "RGB"
    img.save(path, "WEBP", lossless=False, quality=QUALITY, method=4, exact=False)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    art = os.path.join(root, "client", "art", "assets")
    themes = os.path.join(root, "client", "theme_icons", "assets")
    os.makedirs(art, exist_ok=True)
    os.makedirs(themes, exist_ok=True)
    jobs = ([(n, reaction) for n in REACTIONS] + [(n, avatar) for n in AVATARS] + [(n, sticker) for n in STICKERS] +
            [(n, anim_sticker) for n in ANIM_STICKERS] + [(n, role) for n in ROLES] + [(n, poster) for n in POSTERS] +
            [(n, animation) for n in ANIMATIONS])
    assert len(jobs) == 77
    for name, fn in jobs:
        save(fn(name), os.path.join(art, name + ".webp"))
    for code in range(6):
        save(theme_still(code), os.path.join(themes, "theme_%d.webp" % code))
        save(theme_sheet(code), os.path.join(themes, "theme_%d_anim.webp" % code))
    print("artgen: %d pictures, %d theme pictures" % (len(jobs), 12))


if __name__ == "__main__":
    main()
