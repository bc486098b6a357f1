"""The bench's releases ("realms"): seeded corpora written by the bench binary, their manifests signed
with a throwaway minisign key made for this bench run, and the URL lists the peers fetch."""

import json
import random
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

TRUSTED_COMMENT = "channel:stable\tplatform:win-x64"


def parse_groups(text):
    groups = []
    for group_text in text.split(","):
        count, size = group_text.split("x")
        groups.append((int(count), int(size)))
    return groups


def describe_groups(text):
    """"5000x65536,4x268435456" → "5,000 × 64 KiB + 4 × 256 MiB"."""
    return " + ".join(f"{count:,} × {human_bytes(size)}" for count, size in parse_groups(text))


def human_bytes(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % (scale // 4) == 0:
            value = size / scale
            return f"{value:g} {unit}"
    if size >= 1 << 20:
        return f"{size / (1 << 20):.1f} MiB"
    return f"{size} B"


def groups_bytes(text):
    return sum(count * size for count, size in parse_groups(text))


@dataclass
class Realm:
    name: str
    root: Path
    groups: str
    files: list  # the manifest's file records

    @property
    def bytes(self):
        return sum(file["size"] for file in self.files)

    @property
    def manifest_path(self):
        return self.root / "stable" / "win-x64" / "manifest.json"

    def object_path(self, sha256):
        return f"objects/{sha256[:2]}/{sha256}"


class Keys:
    """A minisign pair without a password, made anew for every bench run (never kept)."""

    def __init__(self, folder: Path):
        self.folder = folder
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "key.pub"), "-s", str(folder / "key.sec")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.key_line = (folder / "key.pub").read_text().splitlines()[1]

    def sign_manifest(self, manifest: Path):
        sha = subprocess.run(["sha256sum", str(manifest)], check=True, capture_output=True,
                             text=True).stdout.split()[0]
        sigs = manifest.parent / "manifest-sigs"
        if sigs.exists():
            shutil.rmtree(sigs)
        sigs.mkdir()
        subprocess.run(["minisign", "-S", "-s", str(self.folder / "key.sec"), "-m", str(manifest),
                        "-x", str(sigs / f"{sha}.sig"), "-t", TRUSTED_COMMENT],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ensure_realm(binary: Path, www: Path, name: str, groups: str, seed: int, keys: Keys) -> Realm:
    """The realm `name`, generated again only when its groups or seed changed since the last bench run."""
    root = www / name
    stamp = root / "corpus-stamp.json"
    wanted = {"groups": groups, "seed": seed}
    if not (stamp.exists() and json.loads(stamp.read_text()) == wanted):
        if root.exists():
            shutil.rmtree(root)
        print(f"  generating realm {name}: {describe_groups(groups)}", flush=True)
        subprocess.run([str(binary), "corpus", "--root", str(root), "--groups", groups, "--seed", str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
        stamp.write_text(json.dumps(wanted))
    realm = Realm(name, root, groups, [])
    realm.files = json.loads(realm.manifest_path.read_text())["files"]
    keys.sign_manifest(realm.manifest_path)
    return realm


def shuffled_order(seed: int):
    """A seeded random order, the way a manifest sorted by path scatters large files among small ones."""
    return lambda files: random.Random(seed).shuffle(files)


def largest_first_order(files):
    """The largest files first (a stable sort), the order that shares work best among the checkers."""
    files.sort(key=lambda file: -file["size"])


def ensure_reordered_realm(source: Realm, www: Path, name: str, reorder, keys: Keys) -> Realm:
    """`source`'s files listed in another order (`reorder` sorts the list in place): the same paths and
    contents (its objects folder is a link to the source's), only the order of the manifest differs.
    Cheap, so written again every run."""
    root = www / name
    if root.exists():
        shutil.rmtree(root)
    manifest = json.loads(source.manifest_path.read_text())
    reorder(manifest["files"])
    realm = Realm(name, root, source.groups, manifest["files"])
    realm.manifest_path.parent.mkdir(parents=True)
    realm.manifest_path.write_text(json.dumps(manifest, separators=(",", ":")))
    (root / "objects").symlink_to(source.root / "objects", target_is_directory=True)
    keys.sign_manifest(realm.manifest_path)
    return realm


def ensure_scale_realm(binary: Path, www: Path, count: int, seed: int, keys: Keys) -> Path:
    root = www / "scale"
    stamp = root / "corpus-stamp.json"
    wanted = {"count": count, "seed": seed}
    if not (stamp.exists() and json.loads(stamp.read_text()) == wanted):
        if root.exists():
            shutil.rmtree(root)
        subprocess.run([str(binary), "scale-corpus", "--root", str(root), "--count", str(count), "--seed", str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
        stamp.write_text(json.dumps(wanted))
    keys.sign_manifest(root / "stable" / "win-x64" / "manifest.json")
    return root


def write_peer_lists(realm: Realm, base_url: str, folder: Path, game_dir: Path):
    """aria2c's input file and curl's config for the same objects into the same paths as the sync.
    Returns (aria2 list, curl config)."""
    folder.mkdir(parents=True, exist_ok=True)
    aria2 = folder / f"{realm.name}-{game_dir.parent.name}.aria2.txt"
    curl = folder / f"{realm.name}-{game_dir.parent.name}.curl.txt"
    with open(aria2, "w") as a, open(curl, "w") as c:
        for file in realm.files:
            url = f"{base_url}/{realm.object_path(file['sha256'])}"
            a.write(f"{url}\n  out={file['path']}\n")
            c.write(f'url = "{url}"\noutput = "{game_dir / file["path"]}"\n')
    return aria2, curl


def tree_bytes(folder: Path):
    """Bytes and regular files below `folder`, for checking that a peer fetched everything."""
    total = 0
    files = 0
    for path in folder.rglob("*"):
        if path.is_file() and not path.is_symlink():
            total += path.stat().st_size
            files += 1
    return total, files
