#!/usr/bin/env bash
# Regenerates the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/)
# from a built tree: the sample maps, packs and game program as the build
# made them, a few of its pictures, models and sounds, and datagrams that
# tarnex-peer sends, recorded off the loopback interface. Inputs named regress-* are findings kept as regression cases;
# this script leaves them alone. Not part of the build: run it by hand when
# a format changes, and commit what it writes.
#
#   tests/fuzz/make_corpus.sh [build-dir]     (default: build)
#
# Needs python3 to receive the datagrams.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
corpus=$src/tests/fuzz/corpus
base=$build/basedir
gfx=$build/data/gfx
sfx=$build/data/sounds/sound
peer=$build/tools/tarnex-peer
for f in "$base/ka1/maps/start.bsp" "$base/ka1/pak0.pak" "$base/ks/pak0.pak" "$base/ks/ksprogs.dat" "$peer" \
         "$gfx/gfx.wad" "$gfx/progs/eyes.mdl" "$sfx/misc/menu1.wav"; do
  [ -e "$f" ] || { echo "make_corpus: $f is missing (build first)" >&2; exit 1; }
done
mkdir -p "$corpus"/{fuzz_map,fuzz_pack,fuzz_progs,fuzz_net,fuzz_info,fuzz_image,fuzz_model,fuzz_wav}

# Whole files: every sample map, read as it stands (it starts with its
# version); the two small packs (the others hold the pictures and sounds,
# megabytes that teach the pack reader nothing more); a program is the byte 1 (the rest is the file, loaded as
# ksprogs.dat) or 3 (loaded as progs.dat) followed by the file. The byte 0
# alone is the fuzzer's own compiled program without a patch.
cp "$base"/ka1/maps/*.bsp "$corpus/fuzz_map/"
cp "$base/ka1/pak0.pak" "$corpus/fuzz_pack/ka1-pak0.pak"
cp "$base/ks/pak0.pak" "$corpus/fuzz_pack/ks-pak0.pak"
{ printf '\001'; cat "$base/ks/ksprogs.dat"; } > "$corpus/fuzz_progs/ksprogs"
{ printf '\003'; cat "$base/ks/ksprogs.dat"; } > "$corpus/fuzz_progs/ksprogs-as-progs"
printf '\000' > "$corpus/fuzz_progs/compiled-seed"

# Pictures and models: byte 0 with bit 0 set says the input past byte 1 is
# the file (for models, bit 1: read as a sprite). Small files of each kind
# the picture and model makers write; sounds are WAV files as they stand.
for f in env/duskdn.tga skins/base.pcx gfx/pause.lmp gfx.wad; do
  { printf '\001\000'; cat "$gfx/$f"; } > "$corpus/fuzz_image/$(basename "$f")"
done
for f in progs/eyes.mdl progs/missile.mdl; do
  { printf '\001\000'; cat "$gfx/$f"; } > "$corpus/fuzz_model/$(basename "$f")"
done
{ printf '\003\000'; cat "$gfx/progs/s_explod.spr"; } > "$corpus/fuzz_model/s_explod.spr"
for f in misc/null.wav misc/menu1.wav player/jump.wav; do
  cp "$sfx/$f" "$corpus/fuzz_wav/$(basename "$f")"
done

# Datagrams: a client's handshake and channel packets, a server's channel
# packets (both channel modes) and connectionless replies, each written
# with the mode byte of fuzz_net.cpp that feeds it to its reader.
python3 - "$peer" "$corpus" <<'EOF'
import os, socket, subprocess, sys

peer, corpus = sys.argv[1], sys.argv[2]

def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def record(script, args=()):
    """Runs a peer script that sends to $rec; returns the datagrams in order."""
    rec = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rec.bind(("127.0.0.1", 0))
    rec.settimeout(2)
    text = script.replace("$rec", "127.0.0.1:%d" % rec.getsockname()[1])
    r = subprocess.run([peer, *args, "-"], input=text.encode(), capture_output=True, timeout=20)
    if r.returncode != 0:
        sys.exit("make_corpus: tarnex-peer failed: " + r.stderr.decode(errors="replace"))
    got = []
    try:
        while True:
            got.append(rec.recv(65536))
    except socket.timeout:
        pass
    rec.close()
    return got

def write(target, name, mode, data):
    with open(os.path.join(corpus, target, name), "wb") as f:
        f.write(bytes([mode]) + data)

# The mode byte: low 3 bits pick the reader; bits 4..6 give the protocol as
# 24 + (mode >> 4) % 5, so 0x40 is protocol 28; for the channel readers
# mode >> 3 is the sequence already received, 8 here, so the packet with
# sequence 9 is new.
KESTREL = 0x40
FIRST_NINE = "send chan\n" * 9  # sequences 0 to 8

client = record(r"""set vport 27001
remote $rec
send oob getchallenge
send oob connect 28 27001 4242 "\"\\name\\grunt\\topcolor\\4\\bottomcolor\\12\\rate\\25000\\msg\\1\""
channel
""" + FIRST_NINE + r"""reliable clc_stringcmd "spawn 1 0"
queue clc_stringcmd "say hello"
queue clc_delta 5
send chan
queue clc_stringcmd "new"
send chan
""")
assert len(client) == 13, len(client)
getchallenge, connect, packet9 = client[0], client[1], client[11]
write("fuzz_net", "client-getchallenge", KESTREL | 7, getchallenge)
write("fuzz_net", "client-connect", KESTREL | 7, connect)
write("fuzz_net", "client-packet", KESTREL | 0, packet9)
write("fuzz_net", "client-messages", KESTREL | 4, packet9[10:])  # after sequence, ack and port

server = record(r"""listen
remote $rec
send oob c4242
send oob "nhello there\n"
channel
""" + FIRST_NINE + r"""reliable svc_print 2 "hello"
reliable svc_stufftext "cmd new\n"
queue svc_updatestat 7 42
queue svc_lightstyle 0 "abcdefghijklmnopqrstuvwxyz"
queue svc_setangle 0 90 0
send chan
""", ["-port", str(free_port())])
assert len(server) == 12, len(server)
write("fuzz_net", "server-challenge", KESTREL | 7, server[0])
write("fuzz_net", "server-print", KESTREL | 7, server[1])
write("fuzz_net", "server-packet", KESTREL | 1, server[11])
write("fuzz_net", "server-messages", KESTREL | 3, server[11][8:])  # after sequence and ack

xn = record(r"""listen
remote $rec
channel xn
reliable svc_print 2 "hello"
queue svc_updatestat 7 42
send chan
""", ["-port", str(free_port())])
assert len(xn) == 1, len(xn)
write("fuzz_net", "server-packet-xn", KESTREL | 2, xn[0])

# Info strings (fuzz_info.cpp): the capacity bit, then the string, a key
# and a value apart by NUL bytes; the string is the user info the client
# sent with its connect.
line = connect[4:].decode()
userinfo = line[line.index('"') + 1:line.rindex('"')]
with open(os.path.join(corpus, "fuzz_info", "userinfo"), "wb") as f:
    f.write(b"\x00" + userinfo.encode() + b"\x00name\x00gruntier")
with open(os.path.join(corpus, "fuzz_info", "userinfo-as-serverinfo"), "wb") as f:
    f.write(b"\x01" + userinfo.encode() + b"\x00topcolor\x00")
EOF
echo "make_corpus: wrote $(find "$corpus" -type f | wc -l) files under $corpus"
