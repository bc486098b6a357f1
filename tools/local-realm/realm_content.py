"""What the local demo realm serves: a small signed sample game for both channels, the feeds of the
download server, the website's answers and pictures, and a launcher release description that offers
nothing newer than the launcher being built.

Everything but the keys and the pictures is written anew on every start, byte for byte the same for
the same keys, so a demo game installed earlier stays current and a restart costs no download."""

import base64
import hashlib
import json
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

PLATFORM = "win-x64"
UPDATER_TARGET = "linux-x86_64"
CHANNELS = ("stable", "test")
GAME_EXECUTABLE = "VureveZeRazu.exe"

# The sample game of each channel: (path, size or source file, exec flag). Sizes are spread from
# empty to a few MiB so the progress has something to show; two paths share one content, as real
# releases do, so one object lands in two places.
SAMPLE_FILES = [
    (GAME_EXECUTABLE, "game/VureveZeRazu.exe", True),
    ("Option.ini.default", "game/Option.ini.default", False),
    ("Data/world.pak", 3 * 1024 * 1024 + 4321, False),
    ("Data/textures.pak", 1024 * 1024, False),
    ("Data/sound/ambient.pak", 256 * 1024 + 17, False),
    ("Data/maps/north.map", 64 * 1024, False),
    ("Data/maps/south.map", "same as Data/maps/north.map", False),
    ("Data/empty.dat", 0, False),
    ("Docs/README.txt", "text", False),
]
TEST_ONLY_FILES = [("Data/test-zone.pak", 512 * 1024 + 99, False)]
VERSIONS = {"stable": "1.4.2", "test": "1.5.0-rc1"}
CLIENT_VERSIONS = {"stable": 1402, "test": 1500}
README_TEXT = (
    "Dunmarra demo client\r\n"
    "\r\n"
    "This folder was installed by the launcher from the local demo realm (tools/local-realm).\r\n"
    "VureveZeRazu.exe is a small script standing in for the game: it writes Log.txt and exits.\r\n"
)


@dataclass
class Realm:
    """The realm's settings (realm.conf) resolved for one state folder."""
    host: str
    download_port: int
    website_port: int
    report_port: int
    download_rate: str
    login_port: int
    game_port: int
    state: Path
    keys: Path

    @property
    def download_base(self):
        return f"http://{self.host}:{self.download_port}"

    @property
    def website_base(self):
        return f"http://{self.host}:{self.website_port}"

    @property
    def download_root(self):
        return self.state / "www" / "download"

    @property
    def website_root(self):
        return self.state / "www" / "website"

    @property
    def reports(self):
        return self.state / "reports"


# --- keys -----------------------------------------------------------------------------------------

def private_folder(folder: Path):
    """`folder` (made when missing) for its owner alone: 0700, also when it was made earlier with
    looser modes."""
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    folder.chmod(0o700)


def ensure_keys(realm: Realm):
    """Two throwaway minisign pairs without a password, made once: one signs the manifests, the other
    the launcher releases. They stay in the keys folder (under build/, never committed), which only
    its owner may enter; the secret halves are 0600 as well."""
    private_folder(realm.keys)
    for name in ("manifest", "release"):
        secret = realm.keys / f"{name}.key"
        public = realm.keys / f"{name}.pub"
        if not (secret.exists() and public.exists()):
            subprocess.run(["minisign", "-G", "-f", "-W", "-p", str(public), "-s", str(secret)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        secret.chmod(0o600)


def manifest_public_key(realm: Realm):
    """The key line (second line) of the manifest signer's public key file."""
    return (realm.keys / "manifest.pub").read_text().splitlines()[1]


def updater_public_key(realm: Realm):
    """The release signer's whole public key file, base64 encoded."""
    return base64.b64encode((realm.keys / "release.pub").read_bytes()).decode()


def sign(realm: Realm, key: str, message: Path, signature: Path, trusted_comment: str):
    subprocess.run(["minisign", "-S", "-s", str(realm.keys / f"{key}.key"), "-m", str(message), "-x", str(signature),
                    "-t", trusted_comment], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- the sample game -----------------------------------------------------------------------------

def patterned_bytes(name: str, size: int) -> bytes:
    """Content that does not compress and is the same on every run for the same name."""
    return hashlib.shake_256(f"dunmarra demo realm: {name}".encode()).digest(size) if size else b""


def game_contents(tool_dir: Path, channel: str):
    """[(path, bytes, exec)] of the channel's sample game, in manifest order."""
    contents = {}
    files = []
    for path, source, executable in SAMPLE_FILES + (TEST_ONLY_FILES if channel == "test" else []):
        if isinstance(source, int):
            data = patterned_bytes(path, source)
        elif source == "text":
            data = README_TEXT.encode()
        elif source.startswith("same as "):
            data = contents[source.removeprefix("same as ")]
        else:
            data = (tool_dir / source).read_bytes()
        contents[path] = data
        files.append((path, data, executable))
    return files


def publish_channel(realm: Realm, tool_dir: Path, channel: str):
    """The channel's objects, manifest and signature on the download server."""
    files = []
    for path, data, executable in game_contents(tool_dir, channel):
        sha256 = hashlib.sha256(data).hexdigest()
        obj = realm.download_root / "objects" / sha256[:2] / sha256
        if not obj.exists() or obj.stat().st_size != len(data):
            obj.parent.mkdir(parents=True, exist_ok=True)
            obj.write_bytes(data)
        record = {"path": path, "size": len(data), "sha256": sha256}
        if executable:
            record["exec"] = True
        files.append(record)
    manifest = {
        "version": VERSIONS[channel],
        "minLauncher": "0.2.0",
        "server": {"host": realm.host, "name": "Dunmarra Demo", "clientVersion": CLIENT_VERSIONS[channel]},
        "files": files,
        "removed": ["Data/old-intro.pak"],
    }
    folder = realm.download_root / channel / PLATFORM
    sigs = folder / "manifest-sigs"
    if sigs.exists():
        shutil.rmtree(sigs)
    sigs.mkdir(parents=True)
    manifest_path = folder / "manifest.json"
    manifest_path.write_text(json.dumps(manifest, indent=2) + "\n")
    sha256 = hashlib.sha256(manifest_path.read_bytes()).hexdigest()
    sign(realm, "manifest", manifest_path, sigs / f"{sha256}.sig", f"channel:{channel}\tplatform:{PLATFORM}")


# --- feeds and the website ------------------------------------------------------------------------

def write_json(path: Path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value, indent=2, ensure_ascii=False) + "\n")


def publish_feeds(realm: Realm):
    site = realm.website_base
    write_json(realm.download_root / "news.json", [
        {"date": "2026-12-10", "title": "Winter Market in the Crown Bazaar",
         "body": "Frost lanterns and sled races are back in the capital.\nThe market stays until the thaw.",
         "url": f"{site}/news/winter-market"},
        {"date": "2026-12-06", "title": "Cinder Hollow burns again",
         "body": "Varkesh and Ilvaran meet in the Marchlands every Saturday at 20:00.\nType /bazaar to stock up first.",
         "url": f"{site}/news/cinder-hollow"},
        {"date": "2026-12-02", "title": "Server maintenance",
         "body": "The realm rests on Thursday from 06:00 to 08:00 UTC.", "url": f"{site}/news/maintenance"},
        {"date": "2026-11-20", "title": "Welcome to the demo realm",
         "body": "Everything you see is served from this computer by tools/local-realm."},
        ["2026-11-01", "A short one, written as a list", "News items may also come as arrays."],
    ])
    write_json(realm.download_root / "promo.json", {
        "shop": {
            "title": "Crown Bazaar · Winter Market",
            "items": [
                {"name": "Gold Premium", "art": "it-gem", "badge": "-25%", "price": 450, "oldPrice": 600},
                {"name": "Power-up Scrolls", "art": "it-scroll", "price": 120},
                {"name": "Speed-Up Potion", "art": "it-potion", "badge": "New", "price": 80},
                {"name": "Treasure Chest", "art": "it-chest", "price": 300},
            ],
        },
    })
    write_json(realm.download_root / "stable" / "changelog.json", {"releases": [
        {"version": VERSIONS["stable"], "date": "2026-12-01", "sections": [
            {"title": "New", "notes": ["The Winter Market in the Crown Bazaar.", "Sled races on the frozen lakes of the Marchlands."]},
            {"title": "Fixes", "notes": ["Birds no longer fly through the castle walls.",
                                         "The map remembers its zoom between zones."]},
        ]},
        {"version": "1.4.1", "date": "2026-11-10", "notes": ["Faster loading of Cinder Hollow and the northern zones."]},
        {"version": "1.4.0", "date": "2026-10-22", "notes": ["The clan halls of Varkesh and Ilvaran open their doors."]},
    ]})
    write_json(realm.download_root / "test" / "changelog.json", {"releases": [
        {"version": VERSIONS["test"], "date": "2026-12-11", "sections": [
            {"title": "On the test realm", "notes": ["The test zone: a frozen island to explore.",
                                                     "A new renderer option, still rough."]},
        ]},
        {"version": VERSIONS["stable"], "date": "2026-12-01", "notes": ["What the stable realm runs."]},
    ]})


ITEM_PICTURES = {
    "700001": ("#f6d365", "#b8860b"),
    "700002": ("#a1c4fd", "#3b5998"),
    "700010": ("#fdfbfb", "#8d6e63"),
    "700020": ("#84fab0", "#1b5e20"),
}
MEDALS = {"gold": "#d4a017", "clan": "#6a5acd", "platinum": "#b0c4de", "bronze": "#cd7f32"}


def publish_website(realm: Realm):
    root = realm.website_root
    write_json(root / "api" / "status.json", {"online": True, "players": 57, "opening": False})
    write_json(root / "api" / "store" / "catalog.json", {
        "categories": [{"id": 1, "label": "Premium"}, {"id": "scrolls", "label": "Scrolls"},
                       {"id": 3, "label": "Potions"}],
        "items": [
            {"name": "Gold Premium", "category": 1, "icon": "premium-gold", "itemNum": 700001},
            {"name": "Platinum Premium", "category": 1, "icon": "premium-platinum"},
            {"name": "Clan Premium", "category": 1, "icon": "Premium-Clan", "itemNum": "700002"},
            {"name": "Power-up Scroll", "category": "scrolls", "icon": "scroll", "itemNum": 700010},
            {"name": "Name Change", "categoryId": "scrolls", "icon": "name"},
            {"name": "Speed-Up Potion", "category": 3, "icon": "potion", "iconItemNum": "700020"},
            {"name": "Winter Sled", "category": 1, "icon": "star", "kind": "soon"},
        ],
    })
    for medal, colour in MEDALS.items():
        svg = root / "img" / "premium" / f"{medal}.svg"
        svg.parent.mkdir(parents=True, exist_ok=True)
        svg.write_text(
            '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
            f'<circle cx="32" cy="32" r="28" fill="{colour}" stroke="#2b1a0e" stroke-width="4"/>'
            '<path d="M32 14l5 11 12 1-9 8 3 12-11-6-11 6 3-12-9-8 12-1z" fill="#fff8e1"/></svg>\n')
    for number, (light, dark) in ITEM_PICTURES.items():
        picture = root / "img" / "items" / f"{number}.webp"
        if picture.exists():
            continue
        picture.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["convert", "-size", "96x96", f"radial-gradient:{light}-{dark}", "-fill", "none",
                        "-stroke", "#2b1a0e", "-strokewidth", "4", "-draw", "roundrectangle 6,6 89,89 14,14",
                        str(picture)], check=True)


def launcher_version(checkout: Path):
    """The launcher's version as the build gives it (project() in CMakeLists.txt)."""
    match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", (checkout / "CMakeLists.txt").read_text())
    if not match:
        raise SystemExit("realm: the launcher's version is not in CMakeLists.txt")
    return match.group(1)


def publish_launcher_release(realm: Realm, checkout: Path):
    """A release description for both channels offering the version being built: a launcher never
    replaces itself from the demo realm. The offered file is a signed stand-in, never downloaded."""
    version = launcher_version(checkout)
    files = realm.download_root / "launcher" / "files"
    files.mkdir(parents=True, exist_ok=True)
    stand_in = files / f"dunmarra-launcher-{version}"
    stand_in.write_text(f"The demo realm offers launcher {version}, the version being built: nothing to install.\n")
    signature = files / f"dunmarra-launcher-{version}.minisig"
    sign(realm, "release", stand_in, signature, f"file:dunmarra-launcher-{version}")
    for channel in CHANNELS:
        write_json(realm.download_root / "launcher" / channel / f"{UPDATER_TARGET}.json", {
            "version": version,
            "notes": "The launcher this demo build runs.",
            "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {UPDATER_TARGET: {
                "url": f"{realm.download_base}/launcher/files/{stand_in.name}",
                "signature": base64.b64encode(signature.read_bytes()).decode(),
            }},
        })


def publish(realm: Realm, tool_dir: Path, checkout: Path):
    ensure_keys(realm)
    for channel in CHANNELS:
        publish_channel(realm, tool_dir, channel)
    publish_feeds(realm)
    publish_website(realm)
    publish_launcher_release(realm, checkout)
    # The players' logs: for the realm's owner alone (each report is 0600).
    private_folder(realm.reports)
