#!/usr/bin/env bash
# Orbane.vst3 in an Ardour session: Ardour 7 (headless, ardour7-lua with its dummy audio backend)
# saves and reloads what Learn set, the balance curve and both A/B slots included, and exports a
# track with Gain Match on at the loudness of what it plays.
#
# orbane-learn-check learns on 30 s of a real track (Coherence from 30 s, of the Debian package
# singularity-music) inside the plug-in and applies the result as the editor's Apply does; the
# values the plug-in then holds are set on Orbane.vst3 in a new Ardour session, which is saved and
# closed. Before that, the same instance holds a setting unlike the learned one in every value
# (each normalised value at the other end of its range), saved as a snapshot of its own.
# The balance curve and the A/B slots are no parameters but part of the plug-in's state: the
# learned curve goes into the state the saved session holds for Orbane.vst3, and so do slots with
# B in play (the learned values and curve) and A stored (the other setting, with a curve of its
# own), as a host restores a project (loading a preset instead deadlocks Ardour 7.3 when
# headless). A second ardour7-lua run loads the session, which hands that state to the VST3, reads
# every parameter back and saves the session again as a second snapshot, which holds the state
# the VST3 saves then. Every value must be as learned, the curve in that state must be the learned
# one point for point, and both slots must be as they went in: B in play, every value and curve
# point of both.
#
# The same run then exports. The session has a second stereo track that plays Coherence from 60 s
# for 30 s (the file is embedded in the session, as Ardour embeds a file without copying it); the
# learned track is switched off. A new Orbane.vst3 on the music track gets a setting that makes
# music louder (threshold -60 dB, tilt 0.5, low shelf +6 dB), and Ardour exports the session's
# 30 s through the master bus to a 32-bit float WAV three times: with the plug-in bypassed by
# Ardour (which must give the input back sample for sample: nothing else on the way changes the
# signal), with Gain Match off and with Gain Match on, each time with an instance of its own
# (Gain Match starts from 0 dB). The export with Gain Match on must be within +-0.5 LU of the
# input's integrated loudness (orbane-assess loudness, over the whole 30 s). On a 30 s excerpt
# whose loudness moves a lot, Gain Match (a 3 s window, a 1 s glide) lags behind by more than that
# (Coherence from 30 s ends up about 1 LU louder, in Ardour as in orbane-render); from 60 s it holds.
#
# Exports repeat: a third run exports the music track twice through one new instance, in VST3
# and then in LV2, with playback from elsewhere in the session before each export (from 5 s for
# 1 s, then from 20 s for 3 s). With Gain Match off both exports must be the same file sample for
# sample (the plug-in starts over when the transport starts, and Ardour's export starts it from
# stopped); with it on, what differs is told: its gain starts from what it last settled on. It also says how many silent samples the exports start with: none
# means that Ardour runs the plug-in one latency ahead of the export's start (it pre-rolls).
#
# Usage: scripts/ardour-session.sh [build-dir]   (default build-test/: a build with the test
#        hooks, as scripts/test.sh makes it). Needs Debian's ardour package (Ardour 7) and python3;
#        installs nothing. Ardour runs with a HOME of its own in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build-test}"
vst3="$build/Orbane_artefacts/Release/VST3/Orbane.vst3"
lv2="$build/lv2/Orbane.lv2"
check="$build/tests/binding/orbane-learn-check"
plugin="$build/binding/Orbane.clap"
assess="$build/tools/orbane-assess"
need_files ardour-session "$vst3" "$lv2" "$check" "$plugin" "$assess"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua >/dev/null && [ -x "$scanner" ] || { echo "ardour-session: needs Ardour 7 (apt-get install ardour)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "ardour-session: needs python3" >&2; exit 1; }

music="$(corpus_music)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
cp -r "$vst3" "$HOME/.vst3/"
cp -r "$lv2" "$HOME/.lv2/"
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
# The export writes 32-bit float WAV at the session's rate, with nothing normalised, trimmed or
# added (a format and a preset of Ardour's own kind, found where Ardour looks for the user's).
mkdir -p "$HOME/.config/ardour7/export" "$work/export"
cat >"$HOME/.config/ardour7/export/orbane-check.format" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Orbane check (WAV float)" id="5e0d7a3c-2f41-4b8e-9c6a-0a1b2c3d4e5f" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
EOF
cat >"$HOME/.config/ardour7/export/orbane-check.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="8c1f4e2a-6b3d-4f5e-a7c9-1d2e3f4a5b6c" name="Orbane check">
  <ExportFormat id="5e0d7a3c-2f41-4b8e-9c6a-0a1b2c3d4e5f"/>
  <ExportFilename>
    <Folder relative="0" path="/"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

track="Coherence"
"$assess" cut "$music/$track.ogg" "$work/in.wav" 30 30
"$assess" cut "$music/$track.ogg" "$work/music.wav" 60 30
"$check" --plugin "$plugin" "$work/in.wav" "$work/learned.state" >"$work/learned.txt"
applied="$(sed -n 1p "$work/learned.txt")"

# States, sessions and WAV files. The plug-in's state is the framework's binary XML (magic,
# length, text, a zero byte), followed in a VST3 state by the framework's private data; Ardour
# keeps a VST3's state in the session file as a base64 VST3 preset container (header, chunks,
# chunk list), the plug-in's state in its "Comp" chunk.
cat >"$work/state.py" <<'PY'
import base64, re, struct, sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

def state_parts(blob):
    if blob[:4] != b"VC2!":
        sys.exit("ardour-session: not an Orbane state")
    n = struct.unpack("<I", blob[4:8])[0]
    return blob[8:8 + n].decode("utf-8"), blob[8 + n + 1:]

def with_xml(blob, xml):
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0" + state_parts(blob)[1]

def curve_element(xml):
    m = re.search(r"<BalanceCurve [^>]*/>", xml)
    return m.group(0) if m else None

def slots_element(xml):
    m = re.search(r"<ABSlots\b.*?</ABSlots>", xml, re.S)
    return m.group(0) if m else None

def points(element):
    return {k: float(v) for k, v in re.findall(r' (p[0-9]+)="([^"]*)"', element or "")}

def figures(p):
    values = [p.get("p%d" % i, 0.0) for i in range(61)]
    if not any(values):
        return "flat"
    return "largest boost %+.2f dB, largest cut %+.2f dB" % (max(values + [0.0]), min(values + [0.0]))

def session_state(path, route="mix"):
    # The state of the Orbane.vst3 on that route.
    session = open(path, encoding="utf-8").read()
    r = re.search(r'<Route [^>]*name="%s".*?</Route>' % re.escape(route), session, re.S)
    m = r and re.compile(r'<Processor [^>]*name="Orbane"[^>]*type="vst3"(?:(?!</Processor>).)*?<chunk>([^<]*)</chunk>', re.S).search(session, r.start(), r.end())
    if m is None:
        sys.exit("ardour-session: %s holds no state of Orbane.vst3 on %s" % (path, route))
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

def session_xml(path, route="mix"):
    return state_parts([data for name, data in session_state(path, route)[3] if name == b"Comp"][0])[0]

def pack(class_id, chunks):
    body, entries, at = b"", b"", 48
    for name, data in chunks:
        entries += name + struct.pack("<qq", at, len(data))
        body += data
        at += len(data)
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", at) + body + b"List" + struct.pack("<i", len(chunks)) + entries

def slots(element):
    # active name, {slot name: {attribute: text}}
    root = ET.fromstring(element)
    return root.get("active"), {s.get("name"): dict(s.attrib) for s in root.findall("Slot")}

def slot_element(attributes):
    return "<Slot " + " ".join("%s=%s" % (k, quoteattr(v)) for k, v in attributes.items()) + "/>"

def same(a, b):
    # Equal as text, or as numbers within a float's precision.
    if a == b:
        return True
    try:
        x, y = float(a), float(b)
    except (TypeError, ValueError):
        return False
    return abs(x - y) <= 1e-6 * max(1.0, abs(x), abs(y))

def wav(path):
    # (rate, channels, frames, float samples interleaved) of a 32-bit float WAV.
    d = open(path, "rb").read()
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        sys.exit("ardour-session: %s is no WAV file" % path)
    at, fmt = 12, None
    while at + 8 <= len(d):
        cid, size = d[at:at + 4], struct.unpack("<I", d[at + 4:at + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", d[at + 8:at + 24])
        elif cid == b"data":
            if fmt is None or fmt[0] not in (3, 0xFFFE) or fmt[5] != 32:
                sys.exit("ardour-session: %s holds no 32-bit float samples" % path)
            return fmt[2], fmt[1], size // fmt[4], d[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit("ardour-session: %s has no samples" % path)

def compare_wavs(a_path, b_path, unlike, alike, differ):
    # Prints `alike` when two WAV files hold the same samples; else prints `unlike` (lengths or
    # formats differ) or differ(x, y, n) of their n interleaved samples, and exits 1.
    a, b = wav(a_path), wav(b_path)
    if a[:3] != b[:3]:
        print(unlike)
        sys.exit(1)
    if a[3] == b[3]:
        print(alike)
        return
    n = len(a[3]) // 4
    x, y = struct.unpack("<%df" % n, a[3]), struct.unpack("<%df" % n, b[3])
    print(differ(x, y, n))
    sys.exit(1)

command = sys.argv[1]
if command in ("figures", "insert", "compare"):
    learned = curve_element(state_parts(open(sys.argv[2], "rb").read())[0])
    if learned is None:
        sys.exit("ardour-session: the learned state carries no balance curve")
if command == "figures":
    print(figures(points(learned)))
elif command == "insert":
    # insert LEARNED SESSION OTHER SLOTS-OUT: the learned curve in place of the one the session
    # holds, and the A/B slots with B in play (the learned values and curve) and A stored (the
    # setting the snapshot OTHER holds in its slot in play, with a sawtooth of +-3 dB as its
    # curve); the rest of the state stays. The slots as they went in are kept in SLOTS-OUT.
    path, other, kept = sys.argv[3], sys.argv[4], sys.argv[5]
    session, m, class_id, chunks = session_state(path)
    live_element, other_element = slots_element(session_xml(path)), slots_element(session_xml(other))
    if live_element is None or other_element is None:
        sys.exit("ardour-session: the plug-in's state in the session holds no A/B slots")
    live_active, live_slots = slots(live_element)
    other_active, other_slots = slots(other_element)
    b = dict(live_slots[live_active], name="B")
    b.update({k: repr(v) for k, v in points(learned).items()})
    a = dict(other_slots[other_active], name="A")
    a.update({"p%d" % i: repr((i % 13) * 0.5 - 3.0) for i in range(61)})
    inserted = '<ABSlots active="B">' + slot_element(a) + slot_element(b) + "</ABSlots>"
    def with_curve_and_slots(comp):
        xml = state_parts(comp)[0]
        old = curve_element(xml)
        xml = xml.replace(old, learned) if old else xml.replace("</PARAMETERS>", learned + "</PARAMETERS>")
        return with_xml(comp, xml.replace(slots_element(xml), inserted))
    chunks = [(name, with_curve_and_slots(data) if name == b"Comp" else data) for name, data in chunks]
    encoded = base64.b64encode(pack(class_id, chunks)).decode("ascii")
    open(path, "w", encoding="utf-8").write(session[:m.start(1)] + encoded + session[m.end(1):])
    open(kept, "w", encoding="utf-8").write(inserted)
    values = [k for k in a if k != "name" and not k.startswith("p")]
    print("A/B slots put in the session: B in play with the learned values and curve, A stored; "
          "they differ in %d of %d values and in the curve" % (sum(not same(a[k], b.get(k)) for k in values), len(values)))
elif command == "compare":
    # compare LEARNED RELOADED SLOTS: every point of the curve in the VST3's saved state against
    # the learned one, and the A/B slots against the ones that went into the session.
    xml = session_xml(sys.argv[3])
    want, got = points(learned), points(curve_element(xml))
    differ = [k for k in want if got.get(k) != want[k]]
    for k in differ:
        print("balance curve %s: learned %r, reloaded %r" % (k, want[k], got.get(k)))
    print("balance curve learned in the plug-in (%s): %d points in the VST3's state after reloading, %d differ"
          % (figures(want), len(got), len(differ)))
    curve_ok = not differ and len(got) == len(want)
    want_active, want_slots = slots(open(sys.argv[4], encoding="utf-8").read())
    element = slots_element(xml)
    got_active, got_slots = slots(element) if element else (None, {})
    report, bad = [], 0
    for name in ("A", "B"):
        w, g = want_slots[name], got_slots.get(name, {})
        keys = sorted(set(w) | set(g))
        wrong = [k for k in keys if not same(w.get(k), g.get(k))]
        for k in wrong:
            print("slot %s %s: put in %s, reloaded %s" % (name, k, w.get(k), g.get(k)))
        bad += len(wrong)
        report.append("%s %s (%d values, %d curve points) %d differ" % (
            name, "in play" if name == want_active else "stored", sum(not k.startswith("p") for k in w) - 1,
            sum(k.startswith("p") for k in w), len(wrong)))
    if got_active != want_active:
        print("slot in play: put in %s, reloaded %s" % (want_active, got_active))
        bad += 1
    print("A/B slots in the VST3's state after reloading: %s in play (put in: %s); %s"
          % (got_active, want_active, "; ".join(report)))
    sys.exit(0 if curve_ok and bad == 0 else 1)
elif command == "embed":
    # embed SESSION WAV ROUTE: the file as a region at the start of the route's playlist, read
    # where it is (two sources, one for each channel of the file). Prints its length in samples.
    path, audio, route = sys.argv[2], sys.argv[3], sys.argv[4]
    rate, channels, frames, _ = wav(audio)
    session = open(path, encoding="utf-8").read()
    if channels != 2 or 'sample-rate="%d"' % rate not in session[:1000]:
        sys.exit("ardour-session: %s is not stereo at the session's rate" % audio)
    counter = int(re.search(r'id-counter="(\d+)"', session).group(1))
    ids = list(range(counter + 1, counter + 5))
    session = session.replace('id-counter="%d"' % counter, 'id-counter="%d"' % (counter + 8), 1)
    superclock = 282240000 // rate  # Ardour 7's time unit, per sample
    def region(rid, whole):
        return ('<Region name="music" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="%d" '
                'import="1" external="1" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                'valid-transients="0" start="a0" length="a%d@a0" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" '
                'stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0" '
                'default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%d" type="audio" '
                'first-edit="nothing" source-0="%d" source-1="%d" master-source-0="%d" master-source-1="%d" channels="2"/>'
                % (whole, frames * superclock, rid, ids[0], ids[1], ids[0], ids[1]))
    sources = "".join('<Source name=%s type="audio" flags="" id="%d" natural-position="a0" channel="%d" origin="" gain="1"/>'
                      % (quoteattr(audio), ids[c], c) for c in range(2))
    for empty, full in (("<Sources/>", "<Sources>" + sources + "</Sources>"), ("<Regions/>", "<Regions>" + region(ids[2], 1) + "</Regions>")):
        if empty not in session:
            sys.exit("ardour-session: the new session already holds audio")
        session = session.replace(empty, full, 1)
    track = re.search(r'<Route [^>]*name="%s"[^>]*>' % re.escape(route), session)
    playlist = track and re.search(r'audio-playlist="(\d+)"', track.group(0))
    m = playlist and re.search(r'(<Playlist id="%s"[^>]*?)/>' % playlist.group(1), session)
    if m is None:
        sys.exit("ardour-session: no empty playlist of %s in the session" % route)
    session = session[:m.start()] + m.group(1) + ">" + region(ids[3], 0) + "</Playlist>" + session[m.end():]
    open(path, "w", encoding="utf-8").write(session)
    print(frames)
elif command == "setting":
    # setting SESSION ROUTE ID=VALUE...: the plain values the plug-in's state on that route holds.
    xml = session_xml(sys.argv[2], sys.argv[3])
    held = dict(re.findall(r'<PARAM id="([^"]*)" value="([^"]*)"', xml))
    wrong = ["%s %s (not %s)" % (k, held.get(k), v) for k, v in (a.split("=") for a in sys.argv[4:]) if not same(held.get(k), v)]
    if wrong:
        sys.exit("ardour-session: the export's setting is not as meant: " + ", ".join(wrong))
elif command == "onset":
    # onset A: the first sample frame of a WAV file that is not silent.
    a = wav(sys.argv[2])
    n = len(a[3]) // 4
    x = struct.unpack("<%df" % n, a[3])
    print(next((i // 2 for i, v in enumerate(x) if v != 0.0), n // 2))
elif command == "same":
    # same A B: whether two WAV files hold the same samples (and what differs when not).
    def differences(x, y, n):
        d = [abs(p - q) for p, q in zip(x, y)]
        first = next(i for i, v in enumerate(d) if v != 0.0)
        over = [i for i, v in enumerate(d) if v > 1e-4 * max(abs(p) for p in x[i - i % 2:i - i % 2 + 2] + (1e-9,))]
        return ("differ by up to %.3g, from sample %d of %d, by more than -80 dB until sample %d"
                % (max(d), first // 2, n // 2, (over[-1] // 2) if over else first // 2))
    compare_wavs(sys.argv[2], sys.argv[3], "not of the same length or format", "identical", differences)
elif command == "null":
    # null A B: whether two WAV files hold the same samples.
    compare_wavs(sys.argv[2], sys.argv[3], "not the input's length or format", "the input sample for sample",
                 lambda x, y, n: "differs from the input by up to %.3g" % max(abs(p - q) for p, q in zip(x, y)))
PY
curve="$(python3 "$work/state.py" figures "$work/learned.state")"
[ "$applied" -gt 0 ] || [ "$curve" != flat ] || { echo "ardour-session: learn found nothing to apply on $track" >&2; exit 1; }

# name -> normalised value, as the plug-in holds them after Apply.
{
  echo "learned = {"
  tail -n +2 "$work/learned.txt" | while IFS=$'\t' read -r index name value; do
    printf '  ["%s"] = %s,\n' "$name" "$value"
  done
  echo "}"
} >"$work/learned.lua"

# First every value at the other end of its range from the learned one (a slot holds what the
# plug-in then holds, so the values are on its steps and within its ranges), saved as the
# snapshot "other"; then the learned values.
cat >"$work/create.lua" <<EOF
dofile ("$work/learned.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$work/session", "orbane", 48000), "cannot create the session")
local tracks = Session:new_audio_track (2, 2, nil, 1, "mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
Session:new_audio_track (2, 2, nil, 1, "music", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local proc = ARDOUR.LuaAPI.new_plugin (Session, "Orbane", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "Orbane.vst3 not found")
tracks:front ():add_processor_by_index (proc, 0, nil, true)
local plugin = proc:to_insert ():plugin (0)
local function set_all (value_of)
  local set = 0
  for i = 0, plugin:parameter_count () - 1 do
    local v = learned[plugin:parameter_label (i)]
    if plugin:parameter_is_input (i) and v ~= nil then
      ARDOUR.LuaAPI.set_processor_param (proc, i, value_of (v))
      set = set + 1
    end
  end
  return set
end
set_all (function (v) if v < 0.5 then return 1 else return 0 end end)
Session:save_state ("other")
print ("set", set_all (function (v) return v end))
Session:save_state ("")
close_session ()
EOF

ardour7-lua "$work/create.lua" >"$work/create.log" 2>&1 || { cat "$work/create.log" >&2; exit 1; }
[ -f "$work/session/other.ardour" ] || { echo "ardour-session: Ardour did not save the snapshot with the other setting" >&2; exit 1; }
python3 "$work/state.py" insert "$work/learned.state" "$work/session/orbane.ardour" "$work/session/other.ardour" "$work/slots.xml"
frames="$(python3 "$work/state.py" embed "$work/session/orbane.ardour" "$work/music.wav" music)"

# What the export runs share: the setting that makes music louder, set on an Orbane instance
# with Gain Match as given, and an export of the session's range into the export folder.
cat >"$work/export.lua" <<EOF
local louder = { ["Threshold"] = 0, ["Tilt"] = 0.5, ["Lo Shelf"] = 0.75 }
function set_louder (proc, gain_match)
  local plugin = proc:to_insert ():plugin (0)
  for i = 0, plugin:parameter_count () - 1 do
    local label = plugin:parameter_label (i)
    if louder[label] ~= nil then ARDOUR.LuaAPI.set_processor_param (proc, i, louder[label]) end
    if label == "Gain Match" then ARDOUR.LuaAPI.set_processor_param (proc, i, gain_match) end
  end
end
function export_range (name)
  local e = Session:simple_export ()
  assert (e:set_preset ("8c1f4e2a-6b3d-4f5e-a7c9-1d2e3f4a5b6c"), "no export preset")
  e:set_name (name)
  e:set_folder ("$work/export")
  e:set_range (0, $frames)
  assert (e:check_outputs (), "nothing to export")
  assert (e:run_export (), "the export failed")
end
EOF

# After reading the values back, the session is saved again as the snapshot "reloaded": its
# state of Orbane.vst3 is what the VST3 saves after loading the session. Then the exports, each
# with a new Orbane.vst3 on the music track: Threshold, Tilt and Lo Shelf as normalised values
# (-60 dB of -60...0 dB, 0.5 of 0...1, +6 dB of -12...+12 dB); the setting that reaches the
# plug-in is checked in the snapshot "export".
cat >"$work/reload.lua" <<EOF
dofile ("$work/export.lua")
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

Session:route_by_name ("mix"):set_active (false, nil)
local music = Session:route_by_name ("music")
assert (music:to_track ():playlist ():n_regions () == 1, "the music track has no region")
local function export (name, gain_match, bypassed)
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "Orbane", ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "Orbane.vst3 not found")
  music:add_processor_by_index (proc, 0, nil, true)
  set_louder (proc, gain_match)
  if bypassed then proc:deactivate () end
  for i = 1, 4 do ARDOUR.LuaAPI.wait_for_process_callback (1, 1) end
  if name == "matched" then Session:save_state ("export") end
  export_range (name)
  music:remove_processor (proc, nil, true)
  print ("exported", name)
end
export ("bypassed", 0, true)
export ("louder", 0, false)
export ("matched", 1, false)
close_session ()
EOF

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
# The curve, exactly: every point as a number; the slots, every value within a float.
state_ok=0
[ -f "$work/session/reloaded.ardour" ] || { echo "ardour-session: Ardour did not save the reloaded session" >&2; exit 1; }
python3 "$work/state.py" compare "$work/learned.state" "$work/session/reloaded.ardour" "$work/slots.xml" || state_ok=1

# The exports against the input.
export_ok=0
for name in bypassed louder matched; do
  [ -f "$work/export/$name.wav" ] || { echo "ardour-session: Ardour did not export $name.wav" >&2; exit 1; }
done
python3 "$work/state.py" setting "$work/session/export.ardour" music threshold=-60 tilt=0.5 ls_gain=6 gain_match=1
input_lufs="$("$assess" loudness "$work/music.wav")"
bypassed_lufs="$("$assess" loudness "$work/export/bypassed.wav")"
louder_lufs="$("$assess" loudness "$work/export/louder.wav")"
matched_lufs="$("$assess" loudness "$work/export/matched.wav")"
null="$(python3 "$work/state.py" null "$work/music.wav" "$work/export/bypassed.wav")" || export_ok=1
printf 'Ardour 7 export of %s from 60 s (%.1f s) through Orbane.vst3 with threshold -60 dB, tilt 0.5, low shelf +6 dB:\n' "$track" "$(awk -v f="$frames" 'BEGIN { print f / 48000 }')"
printf '  input           %7.2f LUFS\n' "$input_lufs"
printf '  Orbane bypassed %7.2f LUFS  %+.2f LU  %s\n' "$bypassed_lufs" "$(awk -v a="$bypassed_lufs" -v b="$input_lufs" 'BEGIN { print a - b }')" "$null"
printf '  Gain Match off  %7.2f LUFS  %+.2f LU\n' "$louder_lufs" "$(awk -v a="$louder_lufs" -v b="$input_lufs" 'BEGIN { print a - b }')"
printf '  Gain Match on   %7.2f LUFS  %+.2f LU (within +-0.5 LU: %s)\n' "$matched_lufs" "$(awk -v a="$matched_lufs" -v b="$input_lufs" 'BEGIN { print a - b }')" \
  "$(awk -v a="$matched_lufs" -v b="$input_lufs" 'BEGIN { d = a - b; print (d <= 0.5 && d >= -0.5) ? "yes" : "no" }')"
awk -v a="$matched_lufs" -v b="$input_lufs" 'BEGIN { d = a - b; exit !(d <= 0.5 && d >= -0.5) }' || export_ok=1

# The same session exported twice by one instance, after different playback.
cat >"$work/repeat.lua" <<EOF
dofile ("$work/export.lua")
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$work/session", "orbane"), "cannot load the session")
Session:route_by_name ("mix"):set_active (false, nil)
local music = Session:route_by_name ("music")
local function play (from_seconds, seconds)
  Session:request_locate (from_seconds * 48000, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  for i = 1, 20 do ARDOUR.LuaAPI.wait_for_process_callback (1, 1) end
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  local blocks = math.floor (seconds * 48000 / Session:get_block_size ())
  for i = 1, blocks do ARDOUR.LuaAPI.wait_for_process_callback (1, 1) end
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  for i = 1, 20 do ARDOUR.LuaAPI.wait_for_process_callback (1, 1) end
end
local function export (name)
  export_range (name)
  print ("exported", name)
end
for _, format in ipairs ({ { "vst3", ARDOUR.PluginType.VST3 }, { "lv2", ARDOUR.PluginType.LV2 } }) do
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "Orbane", format[2], "")
  assert (not proc:isnil (), "Orbane " .. format[1] .. " not found")
  music:add_processor_by_index (proc, 0, nil, true)
  for _, gain_match in ipairs ({ 0, 1 }) do
    set_louder (proc, gain_match)
    play (5, 1)
    export (format[1] .. "-gm" .. gain_match .. "-first")
    play (20, 3)
    export (format[1] .. "-gm" .. gain_match .. "-second")
  end
  music:remove_processor (proc, nil, true)
end
close_session ()
EOF

ardour7-lua "$work/repeat.lua" >"$work/repeat.log" 2>&1 || { cat "$work/repeat.log" >&2; exit 1; }
repeat_ok=0
echo "Ardour 7 exports of the same session twice by one instance, after different playback:"
for format in vst3 lv2; do
  for gm in 0 1; do
    for take in first second; do
      [ -f "$work/export/$format-gm$gm-$take.wav" ] || { echo "ardour-session: Ardour did not export $format-gm$gm-$take.wav" >&2; exit 1; }
    done
    # With Gain Match on, the second export starts from the gain the first settled on.
    same="$(python3 "$work/state.py" same "$work/export/$format-gm$gm-first.wav" "$work/export/$format-gm$gm-second.wav")" || [ "$gm" = 1 ] || repeat_ok=1
    printf '  %-4s Gain Match %-3s %s\n' "$format" "$([ "$gm" = 1 ] && echo on || echo off)" "$same"
  done
done
# Where Ardour starts the plug-in: the music is not silent at its start, so an export that starts
# with the plug-in's latency of silence (linear phase: 4096 samples) would say that Ardour does
# not pre-roll it; one that starts at once says it feeds the plug-in that much ahead.
echo "  the exports through Orbane (latency 4096) start with $(python3 "$work/state.py" onset "$work/export/vst3-gm0-first.wav") silent samples (the music with $(python3 "$work/state.py" onset "$work/music.wav"))"
exit $((values_ok | state_ok | export_ok | repeat_ok))
