/*
 * Declares the C-layout records and function tables through which a CLAP host and plug-in call
 * each other. A host starts at clap_plugin_entry, asks it for a factory by string id, creates a
 * clap_plugin, and reaches optional features by casting what get_extension returns for an
 * extension id. Each block's audio, events and transport then travel through one clap_process. The
 * two sides are built separately, so member order, integer widths and constant values are the
 * contract between them. The one rule that belongs to Orbane, a compile-time hash from string ids
 * to numeric parameter ids, stands at the end.
 */
#pragma once

// The part of the CLAP 1.2.7 plug-in ABI that Orbane and its command-line host use.
//
// Written from the published definitions: every struct keeps the member order, the member
// types and the string ids of the standard, so each block can be checked against it side by
// side. Only what we call or implement is declared; comments name the standard's header.

#include <cstddef>
#include <cstdint>

extern "C" {

//==============================================================================
// version.h, id.h, string-sizes.h, fixedpoint.h
struct clap_version
{
    // Each struct here that carries a version has it as its first member, so a reader can check it
    // before relying on the members that follow.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
using clap_version_t = clap_version;

// These three feed CLAP_VERSION_INIT, so a change here changes the version announced by whatever
// is initialised from it.
constexpr uint32_t CLAP_VERSION_MAJOR = 1;
constexpr uint32_t CLAP_VERSION_MINOR = 2;
constexpr uint32_t CLAP_VERSION_REVISION = 7;
constexpr clap_version CLAP_VERSION_INIT { CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION };

// Only the major number decides: 1.0.0 and 1.2.7 pass, 0.26.0 does not. Minor and revision are
// ignored because new features are found through get_extension, not through the version.
inline bool clap_version_is_compatible (clap_version v) { return v.major >= 1; }

using clap_id = uint32_t;
// All bits set, 4294967295. Zero is an ordinary id, so test against this constant and not against
// 0.
constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Capacity of the inline name arrays including the terminating zero, so at most 255 bytes of text
// fit. The arrays are part of the struct layout: another size would shift the members behind them.
constexpr std::size_t CLAP_NAME_SIZE = 256;
constexpr std::size_t CLAP_PATH_SIZE = 1024;

using clap_beattime = int64_t;
using clap_sectime = int64_t;

//==============================================================================
// events.h
struct clap_event_header
{
    // The header is 16 bytes without padding (4 + 4 + 2 + 2 + 4) and comes first in every event
    // struct, so a header pointer can be cast to the full event once space_id and type have been
    // checked. Copying an event of unknown type needs this size, as sizeof the header would cut
    // off its payload.
    uint32_t size;     // size of the whole event, header included
    // Events in a list are ordered by this offset, which lets a plug-in split the block at each
    // event in a single pass.
    uint32_t time;     // sample offset within the block
    uint16_t space_id; // event space, see clap_host_event_registry
    uint16_t type;     // event type within the space
    uint32_t flags;    // see CLAP_EVENT_IS_LIVE...
};
using clap_event_header_t = clap_event_header;

// The event types below have their meaning only in this space. Another space may reuse the same
// numbers, so compare space_id before type.
constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum clap_event_flags : uint32_t
{
    // Set for something the user does now, such as turning a knob, as opposed to recorded
    // automation being played back.
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum : uint16_t
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    // PARAM_VALUE replaces the parameter's value, while PARAM_MOD carries an offset on top of it
    // and leaves the stored value alone.
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    // Begin and end enclose the value events of one user gesture, so the host can treat a whole
    // drag as one touch when it records automation.
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// The compiler's padding is part of the ABI. With 8-byte pointers param_id sits at 16, cookie at
// 24, note_id at 32, port_index at 36, channel at 38, key at 40 and value at 48, 56 bytes in all;
// reordering members or packing the struct would break the match with the other side.
struct clap_event_param_value
{
    clap_event_header header;

    clap_id param_id;
    // The pointer the plug-in gave out in clap_param_info::cookie, handed back to save a lookup.
    // It may be null, and then param_id has to be looked up.
    void* cookie;

    // A change for the whole plug-in has -1 in this and the next three members; other values
    // narrow it down to matching notes.
    int32_t note_id;    // -1 for any
    int16_t port_index; // -1 for any
    int16_t channel;    // -1 for any
    int16_t key;        // -1 for any

    // In the parameter's own units, between min_value and max_value of its clap_param_info, not
    // normalised to 0..1.
    double value;
};
using clap_event_param_value_t = clap_event_param_value;

// Serves both the begin and the end of a gesture; only header.type tells them apart.
struct clap_event_param_gesture
{
    clap_event_header header;

    clap_id param_id;
};
using clap_event_param_gesture_t = clap_event_param_gesture;

struct clap_input_events
{
    // Belongs to whoever implements the list. The caller passes the list pointer back in, and the
    // implementation finds its own data through ctx.
    void* ctx;

    uint32_t (*size) (const clap_input_events* list);
    // Valid indices run from 0 to size() - 1. The event stays the list's property, so copy what
    // must outlive the process or flush call that supplied the list.
    const clap_event_header* (*get) (const clap_input_events* list, uint32_t index);
};
using clap_input_events_t = clap_input_events;

struct clap_output_events
{
    void* ctx;

    // Takes a copy, so the event may be a local variable of the caller. False means that it was
    // not queued. Push events in order of their time.
    bool (*try_push) (const clap_output_events* list, const clap_event_header* event);
};
using clap_output_events_t = clap_output_events;

// The transport at a block's start (events.h).
enum clap_transport_flags : uint32_t
{
    // The HAS_ flags say which members of clap_event_transport hold meaningful values; check them
    // before reading tempo, a timeline or the time signature.
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

using clap_beattime = int64_t;
using clap_sectime = int64_t;

struct clap_event_transport
{
    clap_event_header header;
    uint32_t flags; // clap_transport_flags
    // Beat and second positions are fixed point with 31 fractional bits, not floating point: 1.5
    // beats is stored as 1.5 * 2^31 = 3221225472. Divide by 2^31 as a double to get beats or
    // seconds.
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    // Tempo change per sample, which applies until the next transport event.
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};
using clap_event_transport_t = clap_event_transport;

//==============================================================================
// audio-buffer.h, process.h
struct clap_audio_buffer
{
    // Indexed by channel, then by frame. A buffer uses either data32 or data64, so look at which
    // one is set before reading; 64-bit buffers appear only on ports that declared support for
    // them.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, bit 0 for the first: in a stereo buffer the value 2 says that every
    // sample of the second channel is the same. It is only a hint, so the samples have to be
    // written even when a bit is set.
    uint64_t constant_mask;
};
using clap_audio_buffer_t = clap_audio_buffer;

enum : int32_t
{
    // Zero is the error value, so a status that was merely zero-initialised reads as a failure and
    // not as success.
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
using clap_process_status = int32_t;

struct clap_process
{
    // A running sample counter for the host's process calls, or -1 when the host has none.
    int64_t steady_time;
    // Does not exceed the max_frames_count given to activate, which is why buffers can be sized
    // there.
    uint32_t frames_count;

    // Null when the host has no transport to report, so test it before reading tempo or position.
    const clap_event_transport* transport;

    const clap_audio_buffer* audio_inputs;
    // The struct array is not const because the plug-in sets constant_mask here besides writing
    // the samples. An output may share its channel pointers with an input, so a sample must be
    // read before its place is overwritten.
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;

    const clap_input_events* in_events;
    const clap_output_events* out_events;
};
using clap_process_t = clap_process;

//==============================================================================
// host.h
struct clap_host
{
    clap_version clap_version;

    // For the host alone: it recovers its own object from this when the plug-in calls back with
    // the clap_host pointer.
    void* host_data;

    const char* name;
    const char* vendor;
    const char* url;
    const char* version;

    // Gives null for an extension the host lacks. The plug-in may call it from init on, but not
    // while the factory is still creating it.
    const void* (*get_extension) (const clap_host* host, const char* extension_id);
    // The three request functions only ask: the restart, the processing or the callback follows
    // later. request_callback leads to clap_plugin::on_main_thread and so moves work from the
    // audio thread to the main thread.
    void (*request_restart) (const clap_host* host);
    void (*request_process) (const clap_host* host);
    void (*request_callback) (const clap_host* host);
};
using clap_host_t = clap_host;

//==============================================================================
// plugin.h, plugin-features.h
struct clap_plugin_descriptor
{
    clap_version clap_version;

    // Identifies the plug-in to hosts and in saved projects, and is what create_plugin receives,
    // so it has to stay the same between releases.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;

    // An array of strings closed by a null pointer; without that last entry a host would read past
    // its end.
    const char* const* features;
};
using clap_plugin_descriptor_t = clap_plugin_descriptor;

constexpr const char CLAP_PLUGIN_FEATURE_AUDIO_EFFECT[] = "audio-effect";

struct clap_plugin
{
    const clap_plugin_descriptor* desc;

    // The plug-in's counterpart of host_data: each function below receives the clap_plugin pointer
    // and gets from here to its instance.
    void* plugin_data;

    // Called once, before anything else in this table. After it come activate, start_processing,
    // process, stop_processing and deactivate, and destroy is last. When init returns false, the
    // host still calls destroy.
    bool (*init) (const clap_plugin* plugin);
    void (*destroy) (const clap_plugin* plugin);
    // Runs on the main thread, so memory can be allocated here instead of in process. Sample rate
    // and frame limits then hold until deactivate.
    bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin* plugin);
    // Called on the audio thread, like stop_processing, reset and process, so none of them should
    // block or allocate.
    bool (*start_processing) (const clap_plugin* plugin);
    void (*stop_processing) (const clap_plugin* plugin);
    void (*reset) (const clap_plugin* plugin);
    clap_process_status (*process) (const clap_plugin* plugin, const clap_process* process);
    // The result points to one of the clap_plugin_... tables below, chosen by id, or is null when
    // the plug-in does not offer that extension. The table must live as long as the plug-in
    // instance.
    const void* (*get_extension) (const clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin* plugin);
};
using clap_plugin_t = clap_plugin;

//==============================================================================
// entry.h, factory/plugin-factory.h
struct clap_plugin_entry
{
    clap_version clap_version;

    // Runs once the library is loaded and before get_factory; deinit ends the use of what the
    // library handed out.
    bool (*init) (const char* plugin_path);
    void (*deinit) (void);
    // Returns null for an unknown id. The same entry point serves CLAP_PLUGIN_FACTORY_ID and the
    // preset discovery ids, and the caller casts to the matching factory struct.
    const void* (*get_factory) (const char* factory_id);
};
using clap_plugin_entry_t = clap_plugin_entry;

constexpr const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
    // Returns null when plugin_id is unknown. The caller owns the instance and releases it through
    // clap_plugin::destroy, not with delete or free.
    const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host, const char* plugin_id);
};
using clap_plugin_factory_t = clap_plugin_factory;

//==============================================================================
// stream.h
struct clap_istream
{
    // A read may deliver fewer bytes than asked for, so callers loop until they get 0: a state of
    // 100 bytes may come as 64, then 36, then 0.
    void* ctx;

    // Returns the number of bytes read; 0 means end of file, -1 a read error.
    int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
};
using clap_istream_t = clap_istream;

// A write may also take only part of the data; continue behind the bytes it reports until
// everything is out.
struct clap_ostream
{
    void* ctx;

    // Returns the number of bytes written; -1 on write error.
    int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
};
using clap_ostream_t = clap_ostream;

//==============================================================================
// ext/audio-ports.h
constexpr const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Port types are compared by their characters, never by pointer, since host and plug-in each have
// their own copy of the literal. Mono goes with a channel_count of 1, stereo with 2.
constexpr const char CLAP_PORT_MONO[] = "mono";
constexpr const char CLAP_PORT_STEREO[] = "stereo";

enum : uint32_t
{
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];

    uint32_t flags;
    uint32_t channel_count;

    const char* port_type;

    // The id of the port on the other side that may share its buffer with this one, or
    // CLAP_INVALID_ID when in-place processing is not supported.
    clap_id in_place_pair;
};
using clap_audio_port_info_t = clap_audio_port_info;

struct clap_plugin_audio_ports
{
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};
using clap_plugin_audio_ports_t = clap_plugin_audio_ports;

//==============================================================================
// ext/note-ports.h, ext/note-name.h
constexpr const char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

struct clap_note_port_info
{
    clap_id id;
    // A bit set of every dialect the port accepts, whereas preferred_dialect holds just one of
    // these bits.
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};
using clap_note_port_info_t = clap_note_port_info;

struct clap_plugin_note_ports
{
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
};
using clap_plugin_note_ports_t = clap_plugin_note_ports;

constexpr const char CLAP_EXT_NOTE_NAME[] = "clap.note-name";

struct clap_note_name
{
    char name[CLAP_NAME_SIZE];
    // The order here is port, key, channel, while clap_event_param_value has port, channel, key.
    // All are int16_t, so a mix-up compiles without complaint.
    int16_t port;
    int16_t key;
    int16_t channel;
};
using clap_note_name_t = clap_note_name;

struct clap_plugin_note_name
{
    uint32_t (*count) (const clap_plugin* plugin);
    bool (*get) (const clap_plugin* plugin, uint32_t index, clap_note_name* note_name);
};
using clap_plugin_note_name_t = clap_plugin_note_name;

//==============================================================================
// ext/params.h
constexpr const char CLAP_EXT_PARAMS[] = "clap.params";

enum : uint32_t
{
    // The value takes whole numbers only, though it still travels as a double.
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    // Marks the one parameter that the host may link to its own bypass button.
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    // Goes together with CLAP_PARAM_IS_STEPPED: each whole number stands for an entry that
    // value_to_text names.
    CLAP_PARAM_IS_ENUM = 1 << 16,
};
using clap_param_info_flags = uint32_t;

struct clap_param_info
{
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;

    char name[CLAP_NAME_SIZE];
    // A path with '/' between its levels, which hosts use to group parameters; empty means no
    // group.
    char module[CLAP_PATH_SIZE];

    double min_value;
    double max_value;
    double default_value;
};
using clap_param_info_t = clap_param_info;

struct clap_plugin_params
{
    uint32_t (*count) (const clap_plugin* plugin);
    // Takes a position from 0 to count() - 1, while the functions after it take the parameter's
    // clap_id. With hashed ids the two are unrelated numbers.
    bool (*get_info) (const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value) (const clap_plugin* plugin, clap_id param_id, double* out_value);
    // The capacity includes the terminating zero, so longer text has to be cut to fit.
    bool (*value_to_text) (const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // Carries parameter events when no process call does, and never runs at the same time as
    // process. It needs the same event handling as process, or changes made while audio is stopped
    // would be lost.
    void (*flush) (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};
using clap_plugin_params_t = clap_plugin_params;

enum : uint32_t
{
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    // Needed when parameters are added or removed or their ids change, and allowed only while the
    // plug-in is deactivated.
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
using clap_param_rescan_flags = uint32_t;

enum : uint32_t
{
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
using clap_param_clear_flags = uint32_t;

struct clap_host_params
{
    void (*rescan) (const clap_host* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host* host, clap_id param_id, clap_param_clear_flags flags);
    // Asks for a flush or a process call, so that a change made in the editor reaches the host
    // even when no audio runs.
    void (*request_flush) (const clap_host* host);
};
using clap_host_params_t = clap_host_params;

//==============================================================================
// ext/latency.h, ext/tail.h, ext/render.h
constexpr const char CLAP_EXT_LATENCY[] = "clap.latency";

struct clap_plugin_latency
{
    // In samples at the activated rate, like the tail length below.
    uint32_t (*get) (const clap_plugin* plugin);
};
using clap_plugin_latency_t = clap_plugin_latency;

struct clap_host_latency
{
    // The latency may change only around activation, so an active plug-in asks for request_restart
    // first.
    void (*changed) (const clap_host* host);
};
using clap_host_latency_t = clap_host_latency;

constexpr const char CLAP_EXT_TAIL[] = "clap.tail";

struct clap_plugin_tail
{
    uint32_t (*get) (const clap_plugin* plugin);
};
using clap_plugin_tail_t = clap_plugin_tail;

constexpr const char CLAP_EXT_RENDER[] = "clap.render";

enum : int32_t
{
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
using clap_plugin_render_mode = int32_t;

struct clap_plugin_render
{
    bool (*has_hard_realtime_requirement) (const clap_plugin* plugin);
    bool (*set) (const clap_plugin* plugin, clap_plugin_render_mode mode);
};
using clap_plugin_render_t = clap_plugin_render;

//==============================================================================
// ext/state.h
constexpr const char CLAP_EXT_STATE[] = "clap.state";

struct clap_plugin_state
{
    bool (*save) (const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load) (const clap_plugin* plugin, const clap_istream* stream);
};
using clap_plugin_state_t = clap_plugin_state;

struct clap_host_state
{
    // Tells the host that the state differs from what was last saved. Parameter changes sent as
    // events imply this already.
    void (*mark_dirty) (const clap_host* host);
};
using clap_host_state_t = clap_host_state;

//==============================================================================
// ext/gui.h
constexpr const char CLAP_EXT_GUI[] = "clap.gui";
constexpr const char CLAP_WINDOW_API_WIN32[] = "win32";
constexpr const char CLAP_WINDOW_API_COCOA[] = "cocoa";
constexpr const char CLAP_WINDOW_API_X11[] = "x11";
constexpr const char CLAP_WINDOW_API_WAYLAND[] = "wayland";

using clap_hwnd = void*;
using clap_nsview = void*;
using clap_xwnd = unsigned long;

struct clap_window
{
    // Names the windowing system by string and thereby decides which union member is valid;
    // compare it with strcmp before reading one. ptr serves for other systems.
    const char* api;
    union
    {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
};
using clap_window_t = clap_window;

struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;

    // When true, the next two members give the ratio, such as 16 and 9, and not a size in pixels.
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};
using clap_gui_resize_hints_t = clap_gui_resize_hints;

struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin* plugin, const char** api, bool* is_floating);
    // Comes before the size, parent and show calls and only allocates the editor. An embedded
    // window then gets set_parent, a floating one set_transient.
    bool (*create) (const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin* plugin);
    bool (*set_scale) (const clap_plugin* plugin, double scale);
    bool (*get_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin* plugin);
    bool (*get_resize_hints) (const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Changes width and height in place to the nearest size the editor can take, without resizing;
    // set_size then applies the result.
    bool (*adjust_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient) (const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title) (const clap_plugin* plugin, const char* title);
    bool (*show) (const clap_plugin* plugin);
    bool (*hide) (const clap_plugin* plugin);
};
using clap_plugin_gui_t = clap_plugin_gui;

struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host* host);
    // True means that the request was accepted, not that the window already has the new size.
    bool (*request_resize) (const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host* host);
    bool (*request_hide) (const clap_host* host);
    void (*closed) (const clap_host* host, bool was_destroyed);
};
using clap_host_gui_t = clap_host_gui;

//==============================================================================
// ext/timer-support.h, ext/posix-fd-support.h
constexpr const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

struct clap_plugin_timer_support
{
    void (*on_timer) (const clap_plugin* plugin, clap_id timer_id);
};
using clap_plugin_timer_support_t = clap_plugin_timer_support;

struct clap_host_timer_support
{
    // The host picks the id and writes it to timer_id; keep it, since on_timer reports it and
    // unregister_timer needs it.
    bool (*register_timer) (const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host* host, clap_id timer_id);
};
using clap_host_timer_support_t = clap_host_timer_support;

constexpr const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum : uint32_t
{
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
using clap_posix_fd_flags_t = uint32_t;

struct clap_plugin_posix_fd_support
{
    // The flags tell which conditions hold and several may be set at once, so test them as bits.
    // The descriptor stays the plug-in's to close, after unregister_fd.
    void (*on_fd) (const clap_plugin* plugin, int fd, clap_posix_fd_flags_t flags);
};
using clap_plugin_posix_fd_support_t = clap_plugin_posix_fd_support;

struct clap_host_posix_fd_support
{
    bool (*register_fd) (const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd) (const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host* host, int fd);
};
using clap_host_posix_fd_support_t = clap_host_posix_fd_support;

//==============================================================================
// ext/track-info.h, color.h
constexpr const char CLAP_EXT_TRACK_INFO[] = "clap.track-info/1";
// The draft id stands for the same struct. Hosts may know only one of the two spellings, so both
// are worth asking for.
constexpr const char CLAP_EXT_TRACK_INFO_COMPAT[] = "clap.track-info.draft/1";

struct clap_color
{
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
using clap_color_t = clap_color;

enum : uint64_t
{
    CLAP_TRACK_INFO_HAS_TRACK_NAME = 1 << 0,
    CLAP_TRACK_INFO_HAS_TRACK_COLOR = 1 << 1,
    CLAP_TRACK_INFO_HAS_AUDIO_CHANNEL = 1 << 2,
    CLAP_TRACK_INFO_IS_FOR_RETURN_TRACK = 1 << 3,
    CLAP_TRACK_INFO_IS_FOR_BUS = 1 << 4,
    CLAP_TRACK_INFO_IS_FOR_MASTER = 1 << 5,
};

struct clap_track_info
{
    // Decides which members below are filled: without HAS_TRACK_NAME, for instance, name is not to
    // be read. The IS_FOR_ bits are facts in themselves and have no member.
    uint64_t flags;

    char name[CLAP_NAME_SIZE];

    clap_color color;

    int32_t audio_channel_count;
    const char* audio_port_type;

    // Room for fields that later revisions append; a host fills at most what it knows.
    int32_t reserved[8];
};
using clap_track_info_t = clap_track_info;

struct clap_plugin_track_info
{
    void (*changed) (const clap_plugin* plugin);
};
using clap_plugin_track_info_t = clap_plugin_track_info;

struct clap_host_track_info
{
    bool (*get) (const clap_host* host, clap_track_info* info);
};
using clap_host_track_info_t = clap_host_track_info;

//==============================================================================
// timestamp.h, universal-plugin-id.h
using clap_timestamp = uint64_t; // seconds since the Unix epoch
constexpr clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

struct clap_universal_plugin_id
{
    const char* abi; // "clap", "vst3", ... in lower case
    const char* id;  // for CLAP, the plug-in id
};
using clap_universal_plugin_id_t = clap_universal_plugin_id;

//==============================================================================
// factory/preset-discovery.h
constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
constexpr const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

enum : uint32_t
{
    // kind chooses how location is read, and the same pair of values later goes to get_metadata
    // and from_location.
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,   // location is a file or folder path
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1, // presets live inside the plug-in; location is null
};

enum : uint32_t
{
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

// Implemented by the host; the provider reports each preset of a location through it.
struct clap_preset_discovery_metadata_receiver
{
    void* receiver_data;

    void (*on_error) (const clap_preset_discovery_metadata_receiver* receiver, int32_t os_error, const char* error_message);
    // Starts a preset; returns false when the provider must stop reporting.
    bool (*begin_preset) (const clap_preset_discovery_metadata_receiver* receiver, const char* name, const char* load_key);
    // Applies to the preset opened by the last begin_preset, as do the other setters below, so
    // begin_preset must come first for each preset.
    void (*add_plugin_id) (const clap_preset_discovery_metadata_receiver* receiver, const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id) (const clap_preset_discovery_metadata_receiver* receiver, const char* soundpack_id);
    void (*set_flags) (const clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
    void (*add_creator) (const clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void (*set_description) (const clap_preset_discovery_metadata_receiver* receiver, const char* description);
    void (*set_timestamps) (const clap_preset_discovery_metadata_receiver* receiver, clap_timestamp creation_time,
                            clap_timestamp modification_time);
    void (*add_feature) (const clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void (*add_extra_info) (const clap_preset_discovery_metadata_receiver* receiver, const char* key, const char* value);
};
using clap_preset_discovery_metadata_receiver_t = clap_preset_discovery_metadata_receiver;

struct clap_preset_discovery_filetype
{
    const char* name;
    const char* description;    // may be null
    const char* file_extension; // without the dot; empty or null matches every file
};
using clap_preset_discovery_filetype_t = clap_preset_discovery_filetype;

struct clap_preset_discovery_location
{
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};
using clap_preset_discovery_location_t = clap_preset_discovery_location;

struct clap_preset_discovery_soundpack
{
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};
using clap_preset_discovery_soundpack_t = clap_preset_discovery_soundpack;

struct clap_preset_discovery_provider_descriptor
{
    clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor; // may be null
};
using clap_preset_discovery_provider_descriptor_t = clap_preset_discovery_provider_descriptor;

struct clap_preset_discovery_provider
{
    const clap_preset_discovery_provider_descriptor* desc;

    void* provider_data;

    // Here the provider declares its file types, locations and sound packs to the indexer it was
    // created with; get_metadata is called later, for the places declared.
    bool (*init) (const clap_preset_discovery_provider* provider);
    void (*destroy) (const clap_preset_discovery_provider* provider);
    // Reports through metadata_receiver, calling begin_preset once for each preset found, so one
    // file can yield several presets.
    bool (*get_metadata) (const clap_preset_discovery_provider* provider, uint32_t location_kind, const char* location,
                          const clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension) (const clap_preset_discovery_provider* provider, const char* extension_id);
};
using clap_preset_discovery_provider_t = clap_preset_discovery_provider;

// Implemented by the host: the provider declares its file types, locations and sound packs.
struct clap_preset_discovery_indexer
{
    clap_version clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;

    void* indexer_data;

    bool (*declare_filetype) (const clap_preset_discovery_indexer* indexer, const clap_preset_discovery_filetype* filetype);
    bool (*declare_location) (const clap_preset_discovery_indexer* indexer, const clap_preset_discovery_location* location);
    bool (*declare_soundpack) (const clap_preset_discovery_indexer* indexer, const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension) (const clap_preset_discovery_indexer* indexer, const char* extension_id);
};
using clap_preset_discovery_indexer_t = clap_preset_discovery_indexer;

// Every function may be called from any thread.
struct clap_preset_discovery_factory
{
    uint32_t (*count) (const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor) (const clap_preset_discovery_factory* factory, uint32_t index);
    // The provider keeps the indexer pointer for its init, and the host frees the provider through
    // its destroy.
    const clap_preset_discovery_provider* (*create) (const clap_preset_discovery_factory* factory,
                                                     const clap_preset_discovery_indexer* indexer, const char* provider_id);
};
using clap_preset_discovery_factory_t = clap_preset_discovery_factory;

//==============================================================================
// ext/preset-load.h
constexpr const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
// As with track info, the draft spelling leads to the same table.
constexpr const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

struct clap_plugin_preset_load
{
    // [main-thread] Loads the preset that a discovery provider reported at this location.
    bool (*from_location) (const clap_plugin* plugin, uint32_t location_kind, const char* location, const char* load_key);
};
using clap_plugin_preset_load_t = clap_plugin_preset_load;

struct clap_host_preset_load
{
    // [main-thread] from_location failed; os_error is 0 when no system error applies.
    void (*on_error) (const clap_host* host, uint32_t location_kind, const char* location, const char* load_key,
                      int32_t os_error, const char* msg);
    // [main-thread] A preset was loaded, so the host's browser can show it.
    void (*loaded) (const clap_host* host, uint32_t location_kind, const char* location, const char* load_key);
};
using clap_host_preset_load_t = clap_host_preset_load;

//==============================================================================
// Extensions that Orbane deliberately does not offer; named so that tests can ask for them.
constexpr const char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
constexpr const char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
constexpr const char CLAP_EXT_PARAM_INDICATION[] = "clap.param-indication/4";
constexpr const char CLAP_EXT_PARAM_INDICATION_COMPAT[] = "clap.param-indication.draft/4";
constexpr const char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
constexpr const char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";

} // extern "C"

//==============================================================================
// Orbane's own rule for numeric parameter ids: hash = hash * 31 + char, wrapping at 2^32.
constexpr clap_id orbaneClapParamId (const char* stringId)
{
    // The caller must pass a non-null, zero-terminated string; an empty one gives 0. Different
    // strings can share a hash, for example "Aa" and "BB", which both give 2112, so a new
    // parameter needs a string whose hash is still free.
    uint32_t hash = 0;
    for (const char* c = stringId; *c != 0; ++c)
        hash = hash * 31u + (uint32_t) (unsigned char) *c;
    // For "mix" the loop goes 109, then 109 * 31 + 105 = 3484, then 3484 * 31 + 120 = 108124. The
    // cast through unsigned char keeps bytes above 127 from giving different ids on platforms
    // where char is signed.
    return hash;
}

// Pins the rule at compile time. Hosts store these numbers in projects and automation, so a
// changed multiplier or order of steps has to fail the build here rather than detach saved
// automation from its parameters.
static_assert (orbaneClapParamId ("mix") == 108124u);
static_assert (orbaneClapParamId ("knee") == 3296579u);
