/*
 * Turns environment settings into a running sound output and passes the OPL2 card's register
 * writes to it. Once sound_start has registered on_card_write, each write is either rendered into
 * the WAV file at its own time or handed to the audio device. The chip and the output choice are
 * shared with the audio threads under sound_chip_guard. The outputs themselves are started and
 * stopped with the guard released, because they take it too.
 */
#include "machine/host/audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "machine/host/audio_device.h"
#include "machine/host/dro_capture.h"
#include "machine/host/host_machine.h"
#include "machine/host/opl2_card.h"
#include "machine/host/sound_chip.h"
#include "machine/host/wav_output.h"

namespace {

SoundOutput output = SoundOutput::none;  // under sound_chip_guard
// True from sound_start to sound_stop, even when an output could not be made; it makes a repeated
// sound_stop do nothing.
bool started = false;

void on_card_write(uint64_t time_us, uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(sound_chip_guard);
    if (!sound_chip_running()) return;
    const bool note = sound_chip_starts_note(reg, value);
    if (output == SoundOutput::wav) {
        // Renders up to this moment with the old register values before the new one goes in; the
        // other way round, the change would be heard too early.
        wav_output_render_to(time_us);
        // Only a note ends the idling. Other writes still reach the chip below, so the instrument
        // is set up when the note comes.
        if (note && sound_chip_idle()) {
            sound_chip_wake();
            wav_output_wake();
        }
        sound_chip_write(reg, value);
    } else if (output == SoundOutput::device) {
        // Needs the guard held here, since it changes the write queue that the audio callback
        // empties.
        audio_device_take_write(time_us, reg, value, note);
    }
}

}  // namespace

SoundSettings sound_settings_from_environment(std::string* problem) {
    SoundSettings s;
    problem->clear();
    const char* audio = std::getenv("INSTALLER_AUDIO");
    const std::string value = audio != nullptr ? audio : "auto";
    if (value == "auto" || value.empty()) {
        s.output = SoundOutput::device;
    } else if (value == "none") {
        // The prefix must stand at the start and a name must follow: wav:a gives the path a, while
        // wav: alone is reported as unknown.
        s.output = SoundOutput::none;
    } else if (value.rfind("wav:", 0) == 0 && value.size() > 4) {
        s.output = SoundOutput::wav;
        s.wav_path = value.substr(4);
    } else {
        s.output = SoundOutput::none;
        *problem = "INSTALLER_AUDIO=" + value + ": expected auto, none or wav:FILE; no sound";
    }
    const char* capture = std::getenv("INSTALLER_OPL_CAPTURE");
    if (capture != nullptr) s.capture_path = capture;
    return s;
}

bool sound_card_from_environment(std::string* problem) {
    problem->clear();
    const char* card = std::getenv("INSTALLER_CARD");
    const std::string value = card != nullptr ? card : "opl2";
    if (value == "opl2" || value.empty()) return true;
    if (value == "none") return false;
    *problem = "INSTALLER_CARD=" + value + ": expected opl2 or none; using opl2";
    return true;
}

bool sound_files_can_be_made(const SoundSettings& settings, std::string* problem) {
    problem->clear();
    struct Wanted {
        const char* setting;
        std::string path;
    };
    std::vector<Wanted> wanted;
    if (settings.output == SoundOutput::wav)
        wanted.push_back({"INSTALLER_AUDIO", settings.wav_path});
    if (!settings.capture_path.empty())
        wanted.push_back({"INSTALLER_OPL_CAPTURE", settings.capture_path});
    std::vector<std::string> made;
    for (const Wanted& w : wanted) {
        // Looked up before open can create the file, so that only files made here are removed on
        // failure.
        const bool existed = access(w.path.c_str(), F_OK) == 0;
        // Without O_TRUNC an existing file keeps its contents during this trial.
        const int fd = open(w.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            *problem =
                std::string(w.setting) + ": cannot create " + w.path + ": " + std::strerror(errno);
            // Comes after the message is built, because unlink may overwrite errno.
            for (const std::string& m : made) unlink(m.c_str());
            return false;
        }
        close(fd);
        if (!existed) made.push_back(w.path);
    }
    return true;
}

void sound_start(const SoundSettings& settings) {
    // Ends an earlier run first, so the listener and the outputs are not started twice.
    sound_stop();
    host_add_exit_hook(sound_stop);  // a machine built afresh has none; a second runs idle
    // Set before anything can fail, so sound_stop also cleans up after a partial start.
    started = true;
    if (!settings.capture_path.empty() && !dro_capture_start(settings.capture_path.c_str()))
        std::fprintf(stderr, "INSTALLER_OPL_CAPTURE: cannot create %s\n",
                     settings.capture_path.c_str());
    // A capture works without the chip, so it may already be running here.
    if (settings.output == SoundOutput::none) return;
    {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        sound_chip_start();
        // Stays none until the chosen output is ready; on_card_write drops writes while it is.
        output = SoundOutput::none;
    }
    if (settings.output == SoundOutput::wav) {
        if (!wav_output_start(settings.wav_path.c_str())) {
            std::fprintf(stderr, "INSTALLER_AUDIO: cannot create %s\n", settings.wav_path.c_str());
            return;
        }
    } else {
        audio_device_start();  // the writes queue until the device plays them
    }
    {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        output = settings.output;
    }
    // Last, when chip and output are both ready to take a write.
    opl2_card_add_listener(on_card_write);
}

void sound_start_from_environment() {
    std::string problem;
    const SoundSettings settings = sound_settings_from_environment(&problem);
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    sound_start(settings);
}

void sound_stop() {
    if (!started) return;
    started = false;
    // The listener goes first so that no new writes arrive while the outputs close.
    opl2_card_remove_listener(on_card_write);
    // Called without the guard: it waits for threads that need the guard to finish. Both stops are
    // called whichever output ran.
    audio_device_stop();
    wav_output_stop();
    {
        // The chip goes after the outputs, which may still render from it while they stop.
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        output = SoundOutput::none;
        sound_chip_stop();
    }
    dro_capture_stop();
}

bool sound_device_open() {
    return audio_device_open();
}

bool sound_output_idle() {
    // The audio thread changes the idle state while rendering, so it is read under the guard.
    std::lock_guard<std::mutex> lock(sound_chip_guard);
    return sound_chip_idle();
}
