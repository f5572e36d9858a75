#!/usr/bin/env bash
# Learned settings in an Ardour session: the VST3 in Ardour 7 (headless, ardour7-lua with its
# dummy audio backend) saves and reloads what Learn set, the balance curve included.
#
# orbane-learn-check learns on 30 s of a real track (the Debian package singularity-music) inside
# the plug-in and applies the result as the editor's Apply does; the values the plug-in then
# holds are set on Orbane.vst3 in a new Ardour session, which is saved and closed. The balance
# curve is no parameter but part of the plug-in's state: the learned curve goes into the state
# the saved session holds for Orbane.vst3, as a host restores a project (loading a preset instead
# deadlocks Ardour 7.3 when headless). A second ardour7-lua run loads the session, which hands
# that state to the VST3, reads every parameter back and saves the session again as a second
# snapshot, which holds the state the VST3 saves then. Every value must be as learned, and the
# curve in that state must be the learned one, point for point.
#
# Usage: scripts/ardour-session.sh [build-dir]   (default build-test/: a build with the test
#        hooks, as scripts/test.sh makes it). Needs Debian's ardour package (Ardour 7) and python3;
#        installs nothing. Ardour runs with a HOME of its own in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build-test}"
vst3="$build/Orbane_artefacts/Release/VST3/Orbane.vst3"
check="$build/tests/binding/orbane-learn-check"
plugin="$build/binding/Orbane.clap"
assess="$build/tools/orbane-assess"
need_files ardour-session "$vst3" "$check" "$plugin" "$assess"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua >/dev/null && [ -x "$scanner" ] || { echo "ardour-session: needs Ardour 7 (apt-get install ardour)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "ardour-session: needs python3" >&2; exit 1; }

music="$(corpus_music)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
cp -r "$vst3" "$HOME/.vst3/"
# Ardour takes a scan cache as stale when its time, which the scanner keeps in whole seconds, is
# before the module's, and then lists nothing: the copy's times go back a minute.
find "$HOME/.vst3/Orbane.vst3" -exec touch -d '1 minute ago' {} +
# Ardour 7.3's own AVX-512 mixing corrupts its heap; these flags keep it off.
grep -q avx512f /proc/cpuinfo && export ARDOUR_FPU_FLAGS=95
# A headless session lists only the VST3 plug-ins that Ardour's scanner has indexed and its scan
# log names (what the GUI's plug-in scan leaves behind).
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Orbane.vst3"
mkdir -p "$HOME/.config/ardour7/plugin_metadata"
cat >"$HOME/.config/ardour7/plugin_metadata/scan_log" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PluginScanLog version="1">
  <PluginScanLogEntry type="VST3" path="$HOME/.vst3/Orbane.vst3" scan-log="" scan-result="0"/>
</PluginScanLog>
EOF

track="Coherence"
"$assess" cut "$music/$track.ogg" "$work/in.wav" 30 30
"$check" --plugin "$plugin" "$work/in.wav" "$work/learned.state" >"$work/learned.txt"
applied="$(sed -n 1p "$work/learned.txt")"

# The balance curve in states and sessions. The plug-in's state is the framework's binary XML
# (magic, length, text, a zero byte), followed in a VST3 state by the framework's private data;
# Ardour keeps a VST3's state in the session file as a base64 VST3 preset container (header,
# chunks, chunk list), the plug-in's state in its "Comp" chunk.
cat >"$work/curve.py" <<'PY'
import base64, re, struct, sys

def state_parts(blob):
    if blob[:4] != b"VC2!":
        sys.exit("ardour-session: not an Orbane state")
    n = struct.unpack("<I", blob[4:8])[0]
    return blob[8:8 + n].decode("utf-8"), blob[8 + n + 1:]

def curve_element(xml):
    m = re.search(r"<BalanceCurve [^>]*/>", xml)
    return m.group(0) if m else None

def points(element):
    return {k: float(v) for k, v in re.findall(r' (p[0-9]+)="([^"]*)"', element or "")}

def figures(p):
    values = [p.get("p%d" % i, 0.0) for i in range(61)]
    if not any(values):
        return "flat"
    return "largest boost %+.2f dB, largest cut %+.2f dB" % (max(values + [0.0]), min(values + [0.0]))

def session_state(path):
    session = open(path, encoding="utf-8").read()
    m = re.search(r'<Processor [^>]*name="Orbane"[^>]*type="vst3"(?:(?!</Processor>).)*?<chunk>([^<]*)</chunk>', session, re.S)
    if m is None:
        sys.exit("ardour-session: %s holds no state of Orbane.vst3" % path)
    container = base64.b64decode(m.group(1))
    if container[:4] != b"VST3":
        sys.exit("ardour-session: the state of Orbane.vst3 is no VST3 preset container")
    offset = struct.unpack("<q", container[40:48])[0]
    chunks = []
    for i in range(struct.unpack("<i", container[offset + 4:offset + 8])[0]):
        entry = container[offset + 8 + 20 * i:offset + 28 + 20 * i]
        start, size = struct.unpack("<qq", entry[4:])
        chunks.append((entry[:4], container[start:start + size]))
    if b"Comp" not in [name for name, _ in chunks]:
        sys.exit("ardour-session: the state of Orbane.vst3 has no component chunk")
    return session, m, container[8:40], chunks

def pack(class_id, chunks):
    body, entries, at = b"", b"", 48
    for name, data in chunks:
        entries += name + struct.pack("<qq", at, len(data))
        body += data
        at += len(data)
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", at) + body + b"List" + struct.pack("<i", len(chunks)) + entries

command = sys.argv[1]
learned = curve_element(state_parts(open(sys.argv[2], "rb").read())[0])
if learned is None:
    sys.exit("ardour-session: the learned state carries no balance curve")
if command == "figures":
    print(figures(points(learned)))
elif command == "insert":
    # The learned curve in place of the one the session holds; the rest of the state stays.
    session, m, class_id, chunks = session_state(sys.argv[3])
    def with_curve(comp):
        xml, private = state_parts(comp)
        old = curve_element(xml)
        xml = xml.replace(old, learned) if old else xml.replace("</PARAMETERS>", learned + "</PARAMETERS>")
        text = xml.encode("utf-8")
        return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0" + private
    chunks = [(name, with_curve(data) if name == b"Comp" else data) for name, data in chunks]
    encoded = base64.b64encode(pack(class_id, chunks)).decode("ascii")
    open(sys.argv[3], "w", encoding="utf-8").write(session[:m.start(1)] + encoded + session[m.end(1):])
elif command == "compare":
    # Every point of the curve in the VST3's saved state against the learned one.
    comp = [data for name, data in session_state(sys.argv[3])[3] if name == b"Comp"][0]
    want, got = points(learned), points(curve_element(state_parts(comp)[0]))
    differ = [k for k in want if got.get(k) != want[k]]
    for k in differ:
        print("balance curve %s: learned %r, reloaded %r" % (k, want[k], got.get(k)))
    print("balance curve learned in the plug-in (%s): %d points in the VST3's state after reloading, %d differ"
          % (figures(want), len(got), len(differ)))
    sys.exit(1 if differ or len(got) != len(want) else 0)
PY
curve="$(python3 "$work/curve.py" figures "$work/learned.state")"
[ "$applied" -gt 0 ] || [ "$curve" != flat ] || { echo "ardour-session: learn found nothing to apply on $track" >&2; exit 1; }

# name -> normalised value, as the plug-in holds them after Apply.
{
  echo "learned = {"
  tail -n +2 "$work/learned.txt" | while IFS=$'\t' read -r index name value; do
    printf '  ["%s"] = %s,\n' "$name" "$value"
  done
  echo "}"
} >"$work/learned.lua"

cat >"$work/create.lua" <<EOF
dofile ("$work/learned.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$work/session", "orbane", 48000), "cannot create the session")
local tracks = Session:new_audio_track (2, 2, nil, 1, "mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local proc = ARDOUR.LuaAPI.new_plugin (Session, "Orbane", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "Orbane.vst3 not found")
tracks:front ():add_processor_by_index (proc, 0, nil, true)
local plugin = proc:to_insert ():plugin (0)
local set = 0
for i = 0, plugin:parameter_count () - 1 do
  local v = learned[plugin:parameter_label (i)]
  if plugin:parameter_is_input (i) and v ~= nil then
    ARDOUR.LuaAPI.set_processor_param (proc, i, v)
    set = set + 1
  end
end
print ("set", set)
Session:save_state ("")
close_session ()
EOF

# After reading the values back, the session is saved again as the snapshot "reloaded": its
# state of Orbane.vst3 is what the VST3 saves after loading the session.
cat >"$work/reload.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$work/session", "orbane"), "cannot load the session")
local proc = Session:route_by_name ("mix"):nth_plugin (0)
assert (not proc:isnil (), "the session lost the plug-in")
local plugin = proc:to_insert ():plugin (0)
for i = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_input (i) then
    print (string.format ("param\t%s\t%.9g", plugin:parameter_label (i), ARDOUR.LuaAPI.get_processor_param (proc, i, true)))
  end
end
Session:save_state ("reloaded")
close_session ()
EOF

ardour7-lua "$work/create.lua" >"$work/create.log" 2>&1 || { cat "$work/create.log" >&2; exit 1; }
python3 "$work/curve.py" insert "$work/learned.state" "$work/session/orbane.ardour"
ardour7-lua "$work/reload.lua" >"$work/reload.log" 2>&1 || { cat "$work/reload.log" >&2; exit 1; }
set_count="$(awk '$1 == "set" { print $2 }' "$work/create.log")"

# Every parameter as learned, within the float a session file stores.
values_ok=0
awk -F'\t' -v applied="$applied" -v set="$set_count" '
  FNR == NR { if (FNR > 1) learned[$2] = $3; next }
  $1 == "param" { n++; if (!($2 in learned)) { print "unknown parameter " $2; bad++ }
                  else if (($3 - learned[$2]) ^ 2 > 1e-12) { print $2 ": learned " learned[$2] ", reloaded " $3; bad++ } }
  END { printf "Ardour 7 session with Orbane.vst3: %d values learned and applied in the plug-in, %d parameters set in the session, %d read back after reloading, %d differ\n", applied, set, n, bad
        exit (n == 0 || bad > 0) }' "$work/learned.txt" "$work/reload.log" || values_ok=1
# The curve, exactly: every point as a number.
curve_ok=0
[ -f "$work/session/reloaded.ardour" ] || { echo "ardour-session: Ardour did not save the reloaded session" >&2; exit 1; }
python3 "$work/curve.py" compare "$work/learned.state" "$work/session/reloaded.ardour" || curve_ok=1
exit $((values_ok | curve_ok))
