#include "machine/host/terminal/renderer.h"

#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/dos_process.h"
#include "machine/host/host_machine.h"
#include "machine/host/timer_chip.h"
#include "machine/host/vga_dac.h"
#include "machine/machine.h"

namespace terminal {

namespace {

int tty = -1;
Charset terminal_charset;
std::thread render_thread;
std::atomic<bool> stopping{false};
std::atomic<bool> resize_pending{false};
std::atomic<bool> redraw_pending{false};
// Leaving program mode waits for a frame under way, so that no frame lands on the user's
// screen after the restore bytes.
std::atomic<bool> frame_writing{false};
// Frames and the bytes others send between them (around a child) do not mix.
std::mutex send_mutex;
std::atomic<uint64_t> update_count{0};
std::atomic<uint64_t> byte_count{0};

// The last screen's text, kept ready for a signal handler: two buffers, the one to print
// named by text_current.
constexpr size_t text_capacity = screen_rows * (screen_columns * 3 + 2);
char text_buffers[2][text_capacity];
size_t text_lengths[2];
std::atomic<int> text_current{-1};

void print_kept_text_now() {
    int current = text_current.load();
    if (current >= 0) write_to_terminal(text_buffers[current], text_lengths[current]);
}

void keep_text(const uint8_t* video) {
    std::string text = screen_text(video, terminal_charset);
    if (text.size() > text_capacity) text.resize(text_capacity);
    int next = text_current.load() == 0 ? 1 : 0;
    std::memcpy(text_buffers[next], text.data(), text.size());
    text_lengths[next] = text.size();
    text_current.store(next);
}

bool terminal_large_enough(int* columns, int* rows) {
    winsize size;
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        *columns = screen_columns;  // unknown: assume it fits
        *rows = screen_rows;
        return true;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
    return size.ws_col >= screen_columns && size.ws_row >= screen_rows;
}

// Words wrapped to `width`; false when a word is longer or the lines more than `height`.
bool wrap_words(const std::string& text, int width, int height, std::vector<std::string>* lines) {
    lines->clear();
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (static_cast<int>(word.size()) > width) return false;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines->push_back(line);
            line.clear();
        }
        line += line.empty() ? word : " " + word;
    }
    if (!line.empty()) lines->push_back(line);
    return static_cast<int>(lines->size()) <= height;
}

}  // namespace

std::string too_small_notice(int columns, int rows, bool hide_cursor) {
    const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
    // From the whole notice to shorter forms, the first that fits the terminal.
    const std::string forms[] = {
        "The installer needs a terminal of at least 80 x 25. This one is " + size +
            ": please make it larger.",
        "The installer needs at least 80 x 25, this is " + size + ".",
        "Needs 80 x 25, has " + size,
        "Needs 80 x 25",
        "80x25",
    };
    std::vector<std::string> lines;
    bool fits = false;
    for (const std::string& form : forms) {
        if ((fits = wrap_words(form, columns, rows, &lines))) break;
    }
    if (!fits) lines = {std::string("80x25").substr(0, columns > 0 ? columns : 0)};
    std::string notice = "\x1b[0m\x1b[2J";
    for (size_t i = 0; i < lines.size(); ++i)
        notice += "\x1b[" + std::to_string(i + 1) + ";1H" + lines[i];
    if (hide_cursor) notice += "\x1b[?25l";
    return notice;
}

namespace {

// When a frame's look is taken: halfway through it, so that a change the program makes at the
// frame's retrace is in, even when the host let the program run a little late.
uint64_t frame_sample_us(uint64_t frame) {
    return (vga_frame_start_us(frame) + vga_frame_start_us(frame + 1)) / 2;
}

void sleep_until_clock(uint64_t t_us) {
    uint64_t now = host_clock_us();
    if (t_us > now) std::this_thread::sleep_for(std::chrono::microseconds(t_us - now));
}

// What the renderer carries from one frame to the next.
struct RenderState {
    RenderState(ColorMode mode, TerminalCaps caps) : encoder(mode, caps), caps(caps) {
        encoder.set_charset(terminal_charset);
    }
    CellEncoder encoder;
    TerminalCaps caps;
    uint8_t video[video_memory_size];
    uint8_t dac[768];
    uint8_t kept_video[video_memory_size];  // the screen whose text is kept
    bool kept_valid = false;
    uint32_t seen = host_video_generation() - 1;
    uint64_t last_frame = ~0ull;  // the last frame an update went out in
    bool sent_once = false;       // r.dac holds the DAC of a frame already drawn
    bool blinking = false;        // some cell blinks: the picture changes every 16 frames
    bool blink_drawn = true;      // the blink phase last drawn
    bool small = false;           // the terminal is too small; the notice is up
    bool need_clear = false;
    bool keys_held = false;  // the keys wait until the screen has been sent
    uint32_t beeps = host_beep_count();
    uint32_t redraws = host_redraw_requests();
    std::string out;
};

// The render state is the render thread's, and the main thread's while it sends the answer
// to a key itself: whoever holds render_mutex takes the look and sends it.
std::mutex render_mutex;
RenderState* render_state = nullptr;  // under render_mutex; null while no renderer runs
// The main thread found the renderer busy: the next update goes out at once.
std::atomic<bool> present_wanted{false};
std::mutex frame_sleep_mutex;
std::condition_variable frame_sleep;

bool blink_on(uint64_t frame) {
    return (frame / 16) % 2 == 0;
}

// Is there something to show: a change of the screen, a resize or redraw, a beep, the next
// blink phase? (render_mutex held)
bool update_wanted(const RenderState& r, uint64_t frame) {
    return host_video_generation() != r.seen || resize_pending.load() || redraw_pending.load() ||
           host_beep_count() != r.beeps || host_redraw_requests() != r.redraws ||
           (r.blinking && !r.small && blink_on(frame) != r.blink_drawn);
}

// Sleeps until there is something to show.
void wait_for_change() {
    uint32_t seen;
    uint64_t deadline;
    {
        std::lock_guard<std::mutex> lock(render_mutex);
        const RenderState& r = *render_state;
        const uint64_t now = host_clock_us();
        if (update_wanted(r, vga_frame_index(now))) return;
        seen = r.seen;
        deadline = now + 3600ull * 1000000;
        if (r.blinking && !r.small)
            deadline = vga_frame_start_us((vga_frame_index(now) / 16 + 1) * 16);
    }
    if (!present_wanted.load()) host_wait_display_change(seen, deadline);
}

// The frame to show next, at most one update per frame from this thread; waits until its
// look is taken (so that each step of a fade is shown whole and in its own frame), or until
// the main thread wants the update out at once.
uint64_t wait_for_frame() {
    uint64_t last_frame;
    {
        std::lock_guard<std::mutex> lock(render_mutex);
        last_frame = render_state->last_frame;
    }
    uint64_t now = host_clock_us();
    uint64_t frame = vga_frame_index(now);
    if (now >= frame_sample_us(frame)) ++frame;
    if (last_frame != ~0ull && frame <= last_frame) frame = last_frame + 1;
    if (host_virtual_time()) {
        sleep_until_clock(frame_sample_us(frame));
        return frame;
    }
    std::unique_lock<std::mutex> lock(frame_sleep_mutex);
    frame_sleep.wait_until(lock, timer_chip_real_time(frame_sample_us(frame)),
                           [] { return present_wanted.load() || stopping.load(); });
    return present_wanted.load() ? vga_frame_index(host_clock_us()) : frame;
}

// A resize: the notice while the terminal is too small, and the program held (its keys wait);
// else the whole screen again, whatever sizes came between, since a terminal may have lost
// rows or columns of it on the way.
void take_resize(RenderState& r) {
    if (!resize_pending.exchange(false)) return;
    int columns, rows;
    bool fits = terminal_large_enough(&columns, &rows);
    r.encoder.set_columns(columns);
    if (!fits) {
        r.out += too_small_notice(columns, rows, r.caps.cursor_visibility);
        r.small = true;
        r.encoder.invalidate();
        if (!r.keys_held) host_hold_keys(r.keys_held = true);
    } else {
        r.small = false;
        r.need_clear = true;
    }
}

void draw_screen(RenderState& r, uint64_t frame, const HostCursor& cursor) {
    if (r.need_clear) {
        r.out += "\x1b[0m\x1b[2J";
        r.encoder.invalidate();
        r.need_clear = false;
    }
    r.blink_drawn = blink_on(frame);
    Frame f{r.video, r.dac, r.blink_drawn, cursor.visible, cursor.row, cursor.column};
    r.encoder.encode(f, r.out);
}

void ring_bell(RenderState& r) {
    uint32_t b = host_beep_count();
    if (b == r.beeps) return;
    r.out += '\a';
    r.beeps = b;
}

void send_frame(const std::string& out) {
    if (out.empty()) return;
    {
        std::lock_guard<std::mutex> lock(send_mutex);
        frame_writing.store(true);
        if (in_program_mode()) write_to_terminal(out.data(), out.size());
        frame_writing.store(false);
    }
    update_count.fetch_add(1);
    byte_count.fetch_add(out.size());
}

// The text a signal handler prints at the end, ready before it is needed.
void keep_last_screen_text(RenderState& r) {
    if (r.kept_valid && std::memcmp(r.video, r.kept_video, sizeof r.video) == 0) return;
    std::memcpy(r.kept_video, r.video, sizeof r.video);
    r.kept_valid = true;
    keep_text(r.video);
}

// Takes the look of video memory, the DAC and the cursor and sends what changed (render_mutex
// held).
void send_update(RenderState& r, uint64_t frame) {
    r.last_frame = frame;
    r.seen = host_video_generation();
    host_copy_video(r.video);
    host_read_dac(r.dac);
    HostCursor cursor = host_cursor();

    r.out.clear();
    take_resize(r);
    if (redraw_pending.exchange(false)) r.need_clear = true;
    // A child may have written to the terminal itself: all of the screen goes out again.
    const uint32_t redraws = host_redraw_requests();
    if (redraws != r.redraws) {
        r.redraws = redraws;
        r.need_clear = true;
    }
    if (!r.small) {
        // A child may be writing to the terminal itself: its cursor and colours stay as
        // it left them around our frames.
        const bool child = host_running_child() > 0;
        if (child) r.encoder.forget_position();
        const size_t start = r.out.size();
        draw_screen(r, frame, cursor);
        ring_bell(r);
        if (child && r.out.size() > start) {
            r.out.insert(start, "\0337");  // ESC 7 and ESC 8 save and restore the cursor
            r.out += "\0338";
        }
    }
    send_frame(r.out);
    // The program goes on once its screen is there to be seen.
    if (!r.small && r.keys_held) host_hold_keys(r.keys_held = false);
    r.sent_once = true;
    r.blinking = has_blinking_cells(r.video);
    keep_last_screen_text(r);
}

void render_loop(ColorMode mode, TerminalCaps caps, bool start_small) {
    RenderState r(mode, caps);
    r.keys_held = start_small;
    {
        std::lock_guard<std::mutex> lock(render_mutex);
        render_state = &r;
    }
    resize_pending.store(true);
    while (!stopping.load()) {
        wait_for_change();
        if (stopping.load()) break;
        const uint64_t frame = wait_for_frame();
        if (stopping.load()) break;
        std::lock_guard<std::mutex> lock(render_mutex);
        present_wanted.store(false);
        if (update_wanted(r, frame)) send_update(r, frame);
    }
    std::lock_guard<std::mutex> lock(render_mutex);
    render_state = nullptr;
}

// The main thread's screen is complete: it goes out from here, without a hand-off, unless a
// fade's step is under way (that waits for its frame's look). Before a key wait, a render
// thread busy sending is asked to go again at once after its frame; before a child, the
// screen must be out before the child writes over it, so this waits for that frame.
void present_from_main_thread(bool wait_for_render_thread) {
    std::unique_lock<std::mutex> lock(render_mutex, std::defer_lock);
    if (wait_for_render_thread)
        lock.lock();
    else
        lock.try_lock();
    if (!lock.owns_lock()) {
        present_wanted.store(true);
        {
            std::lock_guard<std::mutex> sleep_lock(frame_sleep_mutex);
            frame_sleep.notify_all();
        }
        host_wake_display_waiters();
        return;
    }
    if (render_state == nullptr) return;
    RenderState& r = *render_state;
    const uint64_t frame = vga_frame_index(host_clock_us());
    if (!update_wanted(r, frame)) return;
    uint8_t dac[768];
    host_read_dac(dac);
    if (!r.sent_once || std::memcmp(dac, r.dac, sizeof dac) != 0) return;
    // A signal handler that gives the terminal back waits for a frame under way: not on the
    // thread that is writing it.
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    send_update(r, frame);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The main thread is about to wait for a key, so the screen it drew in answer to the last one
// is complete.
void present_before_key_wait() {
    present_from_main_thread(false);
}

}  // namespace

void renderer_start(int terminal_fd, ColorMode mode, TerminalCaps caps, const Charset& charset) {
    tty = terminal_fd;
    terminal_charset = charset;
    stopping.store(false);
    present_wanted.store(false);
    update_count.store(0);
    byte_count.store(0);
    text_current.store(-1);
    // Held from the start in a terminal too small: not one key may act before the screen
    // was seen.
    int columns, rows;
    const bool start_small = !terminal_large_enough(&columns, &rows);
    if (start_small) host_hold_keys(true);
    render_thread = std::thread(render_loop, mode, caps, start_small);
    host_set_key_wait_hook(present_before_key_wait);
}

void renderer_stop() {
    host_set_key_wait_hook(nullptr);
    stopping.store(true);
    {
        std::lock_guard<std::mutex> lock(frame_sleep_mutex);
        frame_sleep.notify_all();
    }
    host_wake_display_waiters();
    if (render_thread.joinable()) render_thread.join();
}

void renderer_request_resize() {
    resize_pending.store(true);
}

void renderer_request_redraw() {
    redraw_pending.store(true);
}

void renderer_write_between_frames(const char* data, size_t count) {
    std::lock_guard<std::mutex> lock(send_mutex);
    if (in_program_mode()) write_to_terminal(data, count);
}

void renderer_present_now() {
    present_from_main_thread(true);
}

bool renderer_sending() {
    return frame_writing.load();
}

void renderer_print_kept_text() {
    print_kept_text_now();
}

uint64_t renderer_update_count() {
    return update_count.load();
}

uint64_t renderer_byte_count() {
    return byte_count.load();
}

}  // namespace terminal
