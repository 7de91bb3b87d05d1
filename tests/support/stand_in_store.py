"""The store's endpoints of the stand-in web service: search and paging, presets and preset packs,
purchases, accounts and profiles, audio clips, packs and producers, marketing, versions and e-mail.

stand_in_service.py installs them with install(module). They keep the store in state.data["store"]
(made on first use from the small catalogue below, and forgotten by /__control/reset): accounts with
their balances, what each user owns, uploaded presets, clips and images, and the e-mails sent. So a
test can register, log in, search, buy, upload and download against one running server.

Reply shapes (what the client and its owners read):
- searches: {"clips" | "packs" | "presets": [records], "pagination": {"page", "pages"}}
- purchases: {"balance", "user_id", and "preset_id" | "pack_id" | "clip_id"} or {"error_message"}
- accounts: {"userId", "email", "name", "user_name", "balance"} or {"error_message"}
- records of presets, packs, clips and producers carry their "id"; clip records carry the
  "preview_link" and, when the user owns the clip, the "download_link".
"""

import io
import struct
import urllib.parse
import wave
import zlib

PAGE_SIZE = 2
STARTING_BALANCE = 20.0
PRODUCT = "Quintara Synth"



def picture_png(width=64, height=32):
    """A real PNG a view can decode and show: a blue-to-orange gradient with a light band."""
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            t = x / max(1, width - 1)
            band = 60 if height // 3 <= y < height // 2 else 0
            row += bytes([min(255, int(40 + 200 * t) + band), min(255, int(60 + 60 * t) + band),
                          min(255, int(200 - 160 * t) + band)])
        rows += bytes(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


# Where clip thumbnails are served: <THUMB_FOLDER><clip id>.png.
THUMB_FOLDER = "API/Media/30/Sablewick/thumbs/"

HANDLERS = {}
service = None

# Impulse responses of the convolution reverb: free clips of the pack "Sablewick", asked for by name and
# downloaded from API/Media/1/Sablewick/<filename>.
IMPULSE_PACK = "Sablewick"
IMPULSE_FOLDER = "API/Media/1/Sablewick/"


# A small real picture: downloads of pictures are only kept when they decode.
PNG = picture_png(8, 8)


def impulse_wav(taps, length=4410, rate=44100):
    """A small mono 16-bit WAV: silence with the given (position, amplitude) taps."""
    samples = [0] * length
    for position, amplitude in taps:
        samples[position] = int(amplitude * 32767)
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<{}h".format(length), *samples))
    return out.getvalue()


def handles(path):
    def register(handler):
        HANDLERS[path] = handler
        return handler

    return register


def install(module):
    """Registers every store endpoint with the stand-in service module."""
    global service
    service = module
    for path, handler in HANDLERS.items():
        module.endpoint(path)(handler)


def reply(value):
    return service.json_reply(value)


def error(message):
    return service.json_reply({"error_message": message})


# ------------------------------------------------------------------------------------------------
# The store


def catalogue():
    return {
        "users": {},  # e-mail (lower case) -> account
        "next_user": 1,
        "owned": {},  # user id -> {"presets": set, "preset_packs": set, "clips": set, "audio_packs": set}
        "preset_packs": {
            1: {"id": 1, "name": "Factory Basics", "product_name": PRODUCT, "price": 5.0},
            2: {"id": 2, "name": "Deep Pads", "product_name": PRODUCT, "price": 10.0},
        },
        "presets": {
            1: {"id": 1, "name": "Warm Pad", "pack_id": 2, "price": 7.5, "asset": 3},
            2: {"id": 2, "name": "Glass Keys", "pack_id": 1, "price": 2.5},
            3: {"id": 3, "name": "Sub Bass", "pack_id": 1, "price": 2.5},
            4: {"id": 4, "name": "Bright Lead", "pack_id": -1, "price": 5.0},
            5: {"id": 5, "name": "Night Drive", "pack_id": 2, "price": 7.5},
        },
        "next_preset": 100,
        "audio_packs": {
            1: {"id": 1, "name": "Drum Essentials", "artist_id": 1, "genre": "house", "bpm": 120, "price": 10.0},
            2: {"id": 2, "name": "Vocal Chops", "artist_id": 2, "genre": "pop", "bpm": 100, "price": 12.0},
        },
        "clips": {
            1: clip(1, "Kick One", "kick 1.wav", 1, 90, "one-shot", "house", 1),
            2: clip(2, "Snare Crack", "snare_crack.wav", 1, 90, "one-shot", "house", 1),
            3: clip(3, "Hat Loop", "hat_loop.wav", 1, 120, "loop", "techno", 1),
            4: clip(4, "Vox Hey", "vox_hey.wav", 2, 100, "one-shot", "pop", 2),
            5: clip(5, "Vox Loop", "vox_loop.wav", 2, 128, "loop", "pop", 2),
        },
        "next_clip": 100,
        "producers": {
            1: {"id": 1, "name": "Dune", "bio": "Drums and grooves"},
            2: {"id": 2, "name": "Mara", "bio": "Voices"},
        },
        "impulses": {
            200: {"id": 200, "name": "Big Plate", "filename": "Big_Plate.wav", "taps": [(0, 1.0), (441, 0.5)]},
            201: {"id": 201, "name": "Hall", "filename": "Hall.wav", "taps": [(0, 0.8), (2205, 0.4)]},
            # The reverb's default preset "Jfk Underpass" names this clip as its impulse.
            202: {"id": 202, "name": "Jfk Underpass", "filename": "Jfk_Underpass.wav",
                  "taps": [(0, 1.0), (882, 0.6), (3000, 0.3)]},
        },
        "profile_images": {},  # user id -> bytes
        "thumbnails": {},  # clip id -> bytes
        "emails": [],
    }


def clip(clip_id, name, filename, pack_id, bpm, clip_type, genre, artist_id, price=1.0):
    return {"id": clip_id, "name": name, "filename": filename, "pack_id": pack_id, "bpm": bpm,
            "type": clip_type, "genre": genre, "artist_id": artist_id, "price": price}


def store(state):
    """The store, made from the catalogue on first use; callers hold state.lock."""
    if "store" not in state.data:
        state.data["store"] = catalogue()
        for clip_id in state.data["store"]["clips"]:
            state.files["media/clips/{}_p.mp3".format(clip_id)] = b"ID3 preview " + str(clip_id).encode()
            state.files["media/clips/{}.wav".format(clip_id)] = impulse_wav([(clip_id % 100, 0.5)], length=441)
        state.files["media/ads/sale.png"] = PNG
        for impulse in state.data["store"]["impulses"].values():
            state.files[IMPULSE_FOLDER + impulse["filename"]] = impulse_wav(impulse["taps"])
            # Every impulse has a picture of its space.
            state.data["store"]["thumbnails"][impulse["id"]] = picture_png()
            state.files[THUMB_FOLDER + "{}.png".format(impulse["id"])] = picture_png()
    return state.data["store"]


def base_address(request):
    return getattr(request, "base_address", "http://127.0.0.1/")


def as_int(text, default=-1):
    try:
        return int(str(text).strip())
    except ValueError:
        return default


def as_float(text, default=None):
    try:
        return float(str(text).strip())
    except ValueError:
        return default


def user_by_email(shop, email):
    return shop["users"].get(str(email).strip().lower())


def user_by_id(shop, user_id):
    for user in shop["users"].values():
        if user["userId"] == user_id:
            return user
    return None


def owned(shop, user, kind):
    if user is None:
        return set()
    return shop["owned"].setdefault(user["userId"], {"presets": set(), "preset_packs": set(), "clips": set(),
                                                     "audio_packs": set()})[kind]


def public_user(user, request=None):
    record = {"id": user["userId"], "userId": user["userId"], "email": user["email"], "name": user["name"],
              "user_name": user["user_name"], "balance": user["balance"], "bio": user.get("bio", "")}
    if request is not None and user.get("has_picture"):
        record["profile_image"] = "{}media/profiles/{}.jpeg".format(base_address(request), user["userId"])
    return record


def page_of(items, request):
    pages = max(1, (len(items) + PAGE_SIZE - 1) // PAGE_SIZE)
    page = min(max(as_int(request.field("page", "1"), 1), 1), pages)
    return items[(page - 1) * PAGE_SIZE: page * PAGE_SIZE], {"page": page, "pages": pages}


def matches(text, *values):
    text = text.strip().lower()
    return not text or any(text in str(v).lower() for v in values)


# ------------------------------------------------------------------------------------------------
# Records


def preset_record(shop, preset, user, request=None):
    pack = shop["preset_packs"].get(preset["pack_id"])
    product = preset.get("product_name", PRODUCT)
    record = {"id": preset["id"], "name": preset["name"], "preset_name": preset["name"],
              "product_name": product, "pack_id": preset["pack_id"],
              "pack": pack["name"] if pack else preset.get("pack", "User"),
              "asset_id": preset.get("asset", -1),
              "price": preset["price"], "owned": 1 if preset["id"] in owned(shop, user, "presets") else 0}
    if request is not None:
        record["download_link"] = "{}presets/download_preset/?{}".format(
            base_address(request), urllib.parse.urlencode({"preset_name": preset["name"], "product_name": product}))
    for key in ("author", "description", "tags", "product_version"):
        if key in preset:
            record[key] = preset[key]
    if "asset" in preset:
        record["asset"] = {"id": preset["asset"]}
    return record


def clip_record(shop, item, user, request):
    base = base_address(request)
    record = {key: item[key] for key in ("id", "name", "filename", "pack_id", "bpm", "type", "genre", "artist_id",
                                         "price")}
    mine = item["id"] in owned(shop, user, "clips") or item["pack_id"] in owned(shop, user, "audio_packs")
    record["owned"] = 1 if mine else 0
    record["preview_link"] = "{}media/clips/{}_p.mp3".format(base, item["id"])
    if mine:
        record["download_link"] = "{}media/clips/{}.wav".format(base, item["id"])
    if item["id"] in shop["thumbnails"]:
        record["thumb_link"] = "{}{}{}.png".format(base, THUMB_FOLDER, item["id"])
    return record


def impulse_record(impulse, request):
    link = base_address(request) + IMPULSE_FOLDER + impulse["filename"]
    return {"id": impulse["id"], "name": impulse["name"], "filename": impulse["filename"], "pack": IMPULSE_PACK,
            "owned": 1, "download_link": link, "preview_link": link,
            "thumb_link": "{}{}{}.png".format(base_address(request), THUMB_FOLDER, impulse["id"])}


def buyer(shop, request):
    return user_by_id(shop, as_int(request.field("user_id")))


def charge(user, price):
    """Takes price from the user's balance; False when it does not cover it."""
    if user["balance"] < price:
        return False
    user["balance"] = round(user["balance"] - price, 2)
    return True


# ------------------------------------------------------------------------------------------------
# Search and paging


@handles("audioclip/search_audio/")
def search_audio(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("email"))
        pack = as_int(request.field("pack_id", request.field("pack", "-1")))
        pack_name = request.field("pack_name").lower()
        low, high = as_float(request.field("bpm_low"), 0.0), as_float(request.field("bpm_high"), 1e9)
        artist = request.field("artist")
        found = []
        for item in shop["clips"].values():
            pack_of = shop["audio_packs"].get(item["pack_id"], {})
            artist_of = shop["producers"].get(item["artist_id"], {})
            if not matches(request.field("search"), item["name"], item["filename"]):
                continue
            if pack != -1 and item["pack_id"] != pack:
                continue
            if pack_name and pack_of.get("name", "").lower() != pack_name:
                continue
            if not low <= item["bpm"] <= high:
                continue
            if artist and artist != str(item["artist_id"]) and artist.lower() != artist_of.get("name", "").lower():
                continue
            if request.field("type") and request.field("type") != item["type"]:
                continue
            if request.field("genre") and request.field("genre") != item["genre"]:
                continue
            found.append(clip_record(shop, item, user, request))
        items, pagination = page_of(found, request)
        return reply({"clips": items, "pagination": pagination})


@handles("pack/search/")
def search_audio_packs(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("email"))
        low, high = as_float(request.field("bpm_low"), -1e9), as_float(request.field("bpm_high"), 1e9)
        found = []
        for pack in shop["audio_packs"].values():
            if not matches(request.field("search"), pack["name"]) or not low <= pack["bpm"] <= high:
                continue
            if request.field("genre") and request.field("genre") != pack["genre"]:
                continue
            if request.field("artist") and request.field("artist") != str(pack["artist_id"]):
                continue
            record = dict(pack)
            record["owned"] = 1 if pack["id"] in owned(shop, user, "audio_packs") else 0
            found.append(record)
        items, pagination = page_of(found, request)
        return reply({"packs": items, "pagination": pagination})


@handles("presets/get_presets/")
def get_presets(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("user_email"))
        product = request.field("product_name")
        pack = as_int(request.field("pack_id", "-1"))
        found = []
        for preset in shop["presets"].values():
            if product and preset.get("product_name", PRODUCT) != product:
                continue
            if pack != -1 and preset["pack_id"] != pack:
                continue
            if not matches(request.field("search"), preset["name"], preset.get("tags", "")):
                continue
            record = preset_record(shop, preset, user)
            if request.field("owned_only") == "1" and not record["owned"]:
                continue
            found.append(record)
        items, pagination = page_of(found, request)
        return reply({"presets": items, "pagination": pagination})


@handles("presets/search_packs/")
def search_preset_packs(state, request):
    with state.lock:
        shop = store(state)
        product = request.field("product_name")
        found = [dict(p) for p in shop["preset_packs"].values()
                 if matches(request.field("search"), p["name"]) and (not product or p["product_name"] == product)]
        items, pagination = page_of(found, request)
        return reply({"packs": items, "pagination": pagination})


# ------------------------------------------------------------------------------------------------
# Presets and preset packs


def find_preset(shop, request):
    if request.field("preset_id"):
        return shop["presets"].get(as_int(request.field("preset_id")))
    name, product = request.field("preset_name").lower(), request.field("product_name")
    for preset in shop["presets"].values():
        if preset["name"].lower() == name and preset.get("product_name", PRODUCT) == product:
            return preset
    return None


@handles("presets/get_preset/")
def get_preset(state, request):
    """The matching records as a list (by "preset_id", else by "preset_name" and "product_name"); an
    empty list when nothing matches."""
    with state.lock:
        shop = store(state)
        preset = find_preset(shop, request)
        if preset is None:
            return reply([])
        return reply([preset_record(shop, preset, user_by_email(shop, request.field("user_email")), request)])


def pack_record(shop, pack, request=None):
    record = dict(pack)
    record["plugin"] = pack["product_name"]
    if request is not None:
        record["image_link"] = pack_image_link(pack, request)
    record["presets"] = [p["name"] for p in shop["presets"].values() if p["pack_id"] == pack["id"]]
    return record


@handles("presets/list_packs/")
def list_packs(state, request):
    with state.lock:
        shop = store(state)
        product = request.field("product")
        return reply({"packs": [pack_record(shop, p, request) for p in shop["preset_packs"].values()
                                if p["product_name"] == product]})


@handles("presets/get_pack/")
def get_pack(state, request):
    with state.lock:
        shop = store(state)
        for pack in shop["preset_packs"].values():
            if request.field("id"):
                if pack["id"] == as_int(request.field("id")):
                    return reply(pack_record(shop, pack, request))
            elif pack["name"] == request.field("pack_name") and pack["product_name"] == request.field("product_name"):
                return reply(pack_record(shop, pack, request))
        return error("Pack not found")


@handles("presets/download_preset/")
def download_preset(state, request):
    """The file of a preset: one the test or an upload put at presets/<product>/<name>.fx."""
    key = "presets/{}/{}.fx".format(request.field("product_name"), request.field("preset_name"))
    with state.lock:
        store(state)  # the store's media (impulses a preset names) is served from here on
        content = state.files.get(key)
    if content is None:
        return service.Reply(404, b"Not found", "text/plain")
    return service.Reply(200, content, "application/octet-stream")


def add_to_store(state, kind, item):
    """Adds a preset or a preset pack to the store (callers hold state.lock); True when added."""
    shop = store(state)
    if kind == "preset" and "name" in item:
        preset = {"id": shop["next_preset"], "pack_id": -1, "price": 0.0}
        preset.update(item)
        shop["next_preset"] = max(shop["next_preset"], preset["id"]) + 1
        shop["presets"][preset["id"]] = preset
        return True
    if kind == "preset_pack" and "id" in item and "name" in item:
        pack = {"product_name": PRODUCT, "price": 0.0}
        pack.update(item)
        shop["preset_packs"][pack["id"]] = pack
        return True
    return False


def pack_image_link(pack, request):
    """Where a pack's picture is served: media/packs/<id>.png (a test serves the file there)."""
    return "{}media/packs/{}.png".format(base_address(request), pack["id"])


def update_pack_image(state, request, catalogue_key):
    """An administrator's new pack picture (multipart "pack_image"): kept as the pack's served picture."""
    with state.lock:
        shop = store(state)
        pack = shop[catalogue_key].get(as_int(request.field("id")))
        images = [p for p in request.parts if p["name"] == "pack_image" and p["filename"] is not None]
        if pack is None:
            return error("Pack not found")
        if not images or not images[0]["data"]:
            return error("No image")
        state.files["media/packs/{}.png".format(pack["id"])] = images[0]["data"]
        return reply({"success": True, "id": pack["id"], "bytes": len(images[0]["data"])})


@handles("presets/pack/update/")
def update_preset_pack(state, request):
    return update_pack_image(state, request, "preset_packs")


@handles("clips/pack/update/")
def update_audio_pack(state, request):
    return update_pack_image(state, request, "audio_packs")


@handles("presets/get_pack_image/")
def get_pack_image(state, request):
    with state.lock:
        if as_int(request.field("id")) not in store(state)["preset_packs"]:
            return service.Reply(404, b"Not found", "text/plain")
    return service.Reply(200, PNG, "image/png")


def preset_fields(request):
    """The record fields an upload or update sends (everything but the request's own fields). The
    service numbers its records itself: an "id" a client sends never replaces that number."""
    own = {"user_email", "preset_id", "asset_id", "id"}
    fields = [(k, v) for k, v in request.fields if k not in own]
    fields += [(p["name"], p["data"].decode("utf-8", "replace")) for p in request.parts
               if p["filename"] is None and p["name"] not in own]
    return fields


@handles("presets/upload_preset/")
def upload_preset(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("user_email"))
        files = [p for p in request.parts if p["name"] == "preset_file" and p["filename"] is not None]
        if user is None:
            return error("Unknown user")
        if not files or not request.field("name"):
            return error("A preset needs a name and a file")
        preset = {"id": shop["next_preset"], "pack_id": -1, "price": 0.0, "author": user["user_name"]}
        shop["next_preset"] += 1
        for key, value in preset_fields(request):
            preset[key] = value
        if request.field("asset_id"):
            preset["asset"] = as_int(request.field("asset_id"))
        preset["product_name"] = preset.get("product_name", PRODUCT)
        shop["presets"][preset["id"]] = preset
        owned(shop, user, "presets").add(preset["id"])
        state.files["presets/{}/{}.fx".format(preset["product_name"], preset["name"])] = files[0]["data"]
        return reply(preset_record(shop, preset, user))


@handles("presets/update/")
def update_preset(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("user_email"))
        preset = shop["presets"].get(as_int(request.field("preset_id")))
        if preset is None:
            return error("Preset not found")
        if user is None or preset.get("author") != user["user_name"]:
            return error("Not your preset")
        for key, value in preset_fields(request):
            if key not in ("id", "price", "author"):
                preset[key] = value
        return reply(preset_record(shop, preset, user))


@handles("presets/add_preset_to_pack/")
def add_preset_to_pack(state, request):
    with state.lock:
        shop = store(state)
        preset = shop["presets"].get(as_int(request.field("preset_id")))
        pack = as_int(request.field("pack_id"))
        if preset is None or pack not in shop["preset_packs"]:
            return error("Unknown preset or pack")
        preset["pack_id"] = pack
        return reply({"success": True, "preset_id": preset["id"], "pack_id": pack})


@handles("presets/OV_asset_purchased/")
def preset_purchased_elsewhere(state, request):
    with state.lock:
        shop = store(state)
        user = buyer(shop, request)
        preset_id = as_int(request.field("id"))
        if user is None or preset_id not in shop["presets"]:
            return error("Unknown user or preset")
        owned(shop, user, "presets").add(preset_id)
        return reply({"success": True, "id": preset_id})


# ------------------------------------------------------------------------------------------------
# Purchases


def purchase(state, request, catalogue_key, owned_key, id_field, contents=None):
    """Buys one item; buying a pack (contents: the catalogue of its items) also owns its items."""
    with state.lock:
        shop = store(state)
        user = buyer(shop, request)
        item_id = as_int(request.field(id_field))
        item = shop[catalogue_key].get(item_id)
        if user is None:
            return error("Unknown user")
        if item is None:
            return error("Item not found")
        if item_id in owned(shop, user, owned_key):
            return error("Already Owned")
        if not charge(user, item["price"]):
            return error("Insufficient Balance")
        owned(shop, user, owned_key).add(item_id)
        if contents is not None:
            owned(shop, user, contents).update(i for i, x in shop[contents].items() if x["pack_id"] == item_id)
        return reply({"balance": user["balance"], "user_id": user["userId"], id_field: item_id})


@handles("presets/purchase/")
def purchase_preset(state, request):
    return purchase(state, request, "presets", "presets", "preset_id")


@handles("presets/purchase_pack/")
def purchase_preset_pack(state, request):
    return purchase(state, request, "preset_packs", "preset_packs", "pack_id", "presets")


@handles("clip/purchase_pack/")
def purchase_audio_pack(state, request):
    return purchase(state, request, "audio_packs", "audio_packs", "pack_id", "clips")


@handles("clip/purchase/")
def purchase_clip(state, request):
    return purchase(state, request, "clips", "clips", "clip_id")


@handles("audioclip/set_audio_owned/")
def set_audio_owned(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("email"))
        clip_id = as_int(request.field("clip_id"))
        if user is None or clip_id not in shop["clips"]:
            return error("Unknown user or clip")
        owned(shop, user, "clips").add(clip_id)
        return reply({"success": True, "clip_id": clip_id})


@handles("customer/get_purchases/")
def get_purchases(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("email"))
        if user is None:
            return error("Unknown user")
        purchases = []
        for kind, catalogue_key in (("preset", "presets"), ("preset_pack", "preset_packs"), ("clip", "clips"),
                                    ("audio_pack", "audio_packs")):
            for item_id in sorted(owned(shop, user, catalogue_key)):
                item = shop[catalogue_key].get(item_id, {})
                purchases.append({"kind": kind, "id": item_id, "name": item.get("name", "")})
        return reply({"purchases": purchases})


# ------------------------------------------------------------------------------------------------
# Accounts and profiles


@handles("customer/register/")
def register(state, request):
    with state.lock:
        shop = store(state)
        email, name = request.field("email").strip(), request.field("user_name").strip()
        if "@" not in email or not request.field("password") or not name:
            return error("E-mail, user name and password are needed")
        if user_by_email(shop, email) is not None:
            return error("E-mail already registered")
        if any(u["user_name"].lower() == name.lower() for u in shop["users"].values()):
            return error("User name taken")
        user = {"userId": shop["next_user"], "email": email, "password": request.field("password"),
                "user_name": name, "name": name, "balance": STARTING_BALANCE}
        shop["next_user"] += 1
        shop["users"][email.lower()] = user
        return reply(public_user(user))


@handles("customer/login/")
def login(state, request):
    """A customer logs in with the e-mail or the user name, both sent as "email"."""
    with state.lock:
        shop = store(state)
        typed = request.field("email").strip().lower()
        user = user_by_email(shop, typed)
        if user is None:
            user = next((u for u in shop["users"].values() if u["user_name"].lower() == typed), None)
        if user is None or user["password"] != request.field("password"):
            return error("Invalid e-mail or password")
        return reply(public_user(user))


@handles("registration/get_user_info/")
def get_user_info(state, request):
    with state.lock:
        shop = store(state)
        if request.field("user_id"):
            user = user_by_id(shop, as_int(request.field("user_id")))
        elif request.field("user_email"):
            user = user_by_email(shop, request.field("user_email"))
        else:
            name = request.field("user_name").lower()
            user = next((u for u in shop["users"].values() if u["user_name"].lower() == name), None)
        if user is None:
            return error("User not found")
        return reply(public_user(user, request))


@handles("registration/set_user_info/")
def set_user_info(state, request):
    with state.lock:
        user = user_by_email(store(state), request.field("user_email"))
        if user is None:
            return error("Unknown user")
        for key, value in request.fields:
            if key in ("name", "bio", "website", "location"):
                user[key] = value
        return reply({"success": True})


@handles("registration/get_profile_image/")
def get_profile_image(state, request):
    with state.lock:
        image = store(state)["profile_images"].get(as_int(request.field("user_id")))
    if image is None:
        return service.Reply(404, b"Not found", "text/plain")
    return service.Reply(200, image, "image/jpeg")


@handles("registration/upload_profile_image/")
def upload_profile_image(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("user_email"))
        images = [p for p in request.parts if p["name"] == "profile_image" and p["filename"] is not None]
        if user is None:
            return service.json_reply({"errorMessage": "Unknown user"})
        if not images or not images[0]["data"]:
            return service.json_reply({"errorMessage": "No image"})
        shop["profile_images"][user["userId"]] = images[0]["data"]
        user["has_picture"] = True
        state.files["media/profiles/{}.jpeg".format(user["userId"])] = images[0]["data"]
        return reply({"success": True})


# ------------------------------------------------------------------------------------------------
# Audio clips, packs and producers


@handles("clip/get_audio_info/")
def get_audio_info(state, request):
    with state.lock:
        shop = store(state)
        user = user_by_email(shop, request.field("email"))
        found = None
        if request.field("id"):
            found = shop["clips"].get(as_int(request.field("id")))
            impulse = shop["impulses"].get(as_int(request.field("id")))
            if found is None and impulse is not None:
                return reply(impulse_record(impulse, request))
        elif request.field("filename"):
            name = request.field("filename").lower()
            found = next((c for c in shop["clips"].values() if c["filename"].lower() == name), None)
        elif request.field("file"):
            name = request.field("file").lower()
            found = next((c for c in shop["clips"].values() if c["filename"].lower() == name), None)
            if found is None and request.field("pack").lower() in ("", IMPULSE_PACK.lower()):
                impulse = next((i for i in shop["impulses"].values()
                                if name in (i["name"].lower(), i["filename"].lower())), None)
                if impulse is not None:
                    return reply(impulse_record(impulse, request))
        if found is None:
            return error("Clip not found")
        return reply(clip_record(shop, found, user, request))


@handles("clip/get_pack_info/")
def get_audio_pack_info(state, request):
    with state.lock:
        shop = store(state)
        for pack in shop["audio_packs"].values():
            if pack["id"] == as_int(request.field("id")) or (request.field("name") and pack["name"] == request.field("name")):
                record = dict(pack)
                record["clips"] = [c["id"] for c in shop["clips"].values() if c["pack_id"] == pack["id"]]
                return reply(record)
        return error("Pack not found")


@handles("producer/get_producer_info/")
def get_producer_info(state, request):
    with state.lock:
        producer = store(state)["producers"].get(as_int(request.field("id")))
    return error("Producer not found") if producer is None else reply(dict(producer))


@handles("producer/get_producer_image/")
def get_producer_image(state, request):
    with state.lock:
        known = as_int(request.field("id")) in store(state)["producers"]
    return service.Reply(200, PNG, "image/png") if known else service.Reply(404, b"Not found", "text/plain")


@handles("clip/upload_audio/")
def upload_audio(state, request):
    with state.lock:
        shop = store(state)
        user = buyer(shop, request)
        files = [p for p in request.parts if p["name"] == "audio_file" and p["filename"] is not None]
        if user is None:
            return error("Unknown user")
        if not files:
            return error("No audio file")
        pack = next((p["id"] for p in shop["audio_packs"].values() if p["name"] == request.field("pack")), -1)
        item = clip(shop["next_clip"], request.field("title"), files[0]["filename"], pack, 0, "upload", "",
                    -1, 0.0)
        shop["next_clip"] += 1
        shop["clips"][item["id"]] = item
        owned(shop, user, "clips").add(item["id"])
        state.files["media/clips/{}.wav".format(item["id"])] = files[0]["data"]
        state.files["media/clips/{}_p.mp3".format(item["id"])] = b"ID3" + files[0]["data"][:1024]  # a preview stands for MPEG audio
        return reply(clip_record(shop, item, user, request))


@handles("clip/set_audio_thumbnail/")
def set_audio_thumbnail(state, request):
    with state.lock:
        shop = store(state)
        clip_id = as_int(request.field("id"))
        thumbs = [p for p in request.parts if p["name"] == "thumb_file" and p["filename"] is not None]
        if (clip_id not in shop["clips"] and clip_id not in shop["impulses"]) or not thumbs:
            return error("Unknown clip or no thumbnail")
        shop["thumbnails"][clip_id] = thumbs[0]["data"]
        state.files[THUMB_FOLDER + "{}.png".format(clip_id)] = thumbs[0]["data"]
        return reply({"success": True, "id": clip_id, "bytes": len(thumbs[0]["data"])})


# ------------------------------------------------------------------------------------------------
# Marketing, versions and e-mail


@handles("marketing/get_plugin_ad/")
def plugin_ad(state, request):
    with state.lock:
        store(state)
    return reply({"title": "Winter Sale", "link": "https://example.invalid/sale",
                  "image_url": base_address(request) + "media/ads/sale.png"})


@handles("marketing/get_news/")
def get_news(state, request):
    """Three news entries as a list: pictures under media/news/ (a test serves the files there), one
    action opening a page and one a ".zip" pack install."""
    base = base_address(request)
    return reply([
        {"headline": "Deep Pads is out", "body": "Forty evolving pads for long evenings.",
         "news_image": base + "media/news/pads.png", "action": "Get it", "action_url": base + "media/news/Deep_Pads.zip"},
        {"headline": "Winter Sale", "body": "Every pack at half price until the end of the month.",
         "news_image": base + "media/news/sale.png", "action": "Shop", "action_url": "https://example.invalid/sale"},
        {"headline": "Version 9.09", "body": "Faster preset browser and a new account window.",
         "news_image": base + "media/news/update.png", "action": ""},
    ])


@handles("updates/get_all_current_versions/")
def current_versions(state, request):
    return reply({"versions": [{"product_name": PRODUCT, "version": "9.09", "OS": request.field("OS")},
                               {"product_name": "Quintara Effects", "version": "3.2", "OS": request.field("OS")}]})


@handles("send_error_email/")
def send_error_email(state, request):
    with state.lock:
        store(state)["emails"].append({"subject": request.field("subject"), "message": request.field("message")})
    return reply({"success": True})

