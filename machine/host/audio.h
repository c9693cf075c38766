// The sound of the host machine: the OPL2 card's register writes played by the chip emulator
// through the audio device, or written to a WAV file, and optionally captured as DRO.
//
// Environment: INSTALLER_AUDIO = auto (default: the audio device, silent when there is none),
// none, or wav:FILE; INSTALLER_CARD = opl2 (default) or none (nothing answers at 388h);
// INSTALLER_OPL_CAPTURE = FILE (every register write with its time, DRO 2.0).
#pragma once

#include <string>

enum class SoundOutput { none, device, wav };

struct SoundSettings {
    SoundOutput output = SoundOutput::device;
    std::string wav_path;      // for SoundOutput::wav
    std::string capture_path;  // empty: no capture
};

// Reads INSTALLER_AUDIO and INSTALLER_OPL_CAPTURE. A value it does not know gives no sound
// and a message in *problem (left empty otherwise).
SoundSettings sound_settings_from_environment(std::string* problem);
// INSTALLER_CARD: false for "none"; for a value it does not know, true and a message.
bool sound_card_from_environment(std::string* problem);

// Can the WAV file and the capture the settings name be made? Tried by making them (a file
// made here is removed again when another cannot be); false with the reason in *problem.
// Asked before the screen is taken, so that the reason is still there to read.
bool sound_files_can_be_made(const SoundSettings& settings, std::string* problem);

// Starts the output (after host_machine_init) and registers sound_stop as an exit hook.
// Without a usable audio device it stays silent; it never fails the program. The audio
// device is opened beside the program: the card's writes wait for it in a queue.
void sound_start(const SoundSettings& settings);
// sound_start with the environment's settings; problems go to standard error.
void sound_start_from_environment();
// Renders what is left, closes the WAV file and the capture, closes the device. Repeatable.
void sound_stop();

// Is the audio device open now? (false for none, wav, a machine without sound, while it is
// still being opened, and while the output idles)
bool sound_device_open();
// Is the output idling: the card silent for a second, nothing synthesised until a key-on?
bool sound_output_idle();
// The sample rate of the output.
constexpr int sound_sample_rate = 44100;
