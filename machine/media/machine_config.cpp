/*
 * Turns a MachineConfig into key=value text and back. parseMachineConfig cuts the text at line
 * breaks and hands each pair to takeKey, which overwrites just the field its key names; other
 * fields keep what the caller put there, and a repeated key leaves its last value. Values are
 * written without escaping, so paths should pass fitsOnAConfigLine first.
 */
#include "machine/media/machine_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace x68k {

namespace {

// The C library's atoi on a view: optional blanks and sign, then the leading digits; 0 without any.
int32_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps value * 10 + 9 well within 64 bits. The sign is applied
        // afterwards, so "-2147483648" gives -2147483647.
        if (value > INT32_MAX) value = INT32_MAX;  // saturate rather than overflow
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void takeKey(std::string_view key, std::string_view value, MachineConfig& config) {
    if (key == "StartDir") {
        config.startDir = value;
    } else if (key == "FDD0" || key == "FDD1") {
        config.floppy[static_cast<std::size_t>(key[3] - '0')] = value;
    } else if (startsWith(key, "HDD")) {
        // HDD07 gives unit 7, HDD16 is dropped, and a key without digits gives unit 0.
        const int32_t unit = leadingInteger(key.substr(3));
        if (unit >= 0 && unit < MachineConfig::kHardDiskUnits) config.hardDisk[static_cast<std::size_t>(unit)] = value;
    } else if (key.size() == 5 && startsWith(key, "SCSI") && key[4] >= '0' && key[4] <= '6') {
        config.scsi[static_cast<std::size_t>(key[4] - '0')] = value;
    } else if (key == "MIDIVOLDB") {
        // Tells a stored 0 dB from a missing key.
        config.hasMidiVolume = true;
        config.midiVolumeDb = leadingInteger(value);
    }
}

void appendLine(std::string& text, std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\n");
}

}  // namespace

bool fitsOnAConfigLine(std::string_view path) {
    return path.find_first_of("\r\n") == std::string_view::npos;
}

std::string formatMachineConfig(const MachineConfig& config) {
    std::string text = "[Korvane]\n";
    appendLine(text, "StartDir", config.startDir);
    for (int n = 0; n < MachineConfig::kFloppyDrives; ++n) {
        appendLine(text, "FDD" + std::to_string(n), config.floppy[static_cast<std::size_t>(n)]);
    }
    for (int n = 0; n < MachineConfig::kHardDiskUnits; ++n) {
        appendLine(text, "HDD" + std::to_string(n), config.hardDisk[static_cast<std::size_t>(n)]);
    }
    for (int n = 0; n < MachineConfig::kScsiIds; ++n) {
        appendLine(text, "SCSI" + std::to_string(n), config.scsi[static_cast<std::size_t>(n)]);
    }
    // Written even when hasMidiVolume is false, so reading the text back sets that flag.
    appendLine(text, "MIDIVOLDB", std::to_string(config.midiVolumeDb));
    return text;
}

void parseMachineConfig(std::string_view text, MachineConfig& config) {
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a break: npos then becomes the text's end. CRLF yields an empty
        // line in between, which has no "=" and is skipped.
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        // The first "=" splits, so "HDD0=/a=b" keeps "/a=b" as its value.
        if (equals != std::string_view::npos) takeKey(line.substr(0, equals), line.substr(equals + 1), config);
        start = end + 1;
    }
}

}  // namespace x68k
