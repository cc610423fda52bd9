#pragma once
// The emulation side's news about the user's disk images, shown as notices on the UI thread: a disk that stayed
// in its drive because its changes could not be saved (its slot names it again), and the recovery copies that
// the last exit wrote.

#include <string>

#include "host/control_api/media_notices.hpp"

namespace frontend {

// The notice's text as the user reads it.
std::string disk_notice_text(const mac::MediaNotice& notice);
// Takes every waiting notice, shows them together and puts a kept disk back into its slot; once per frame.
void show_disk_notices();

}  // namespace frontend
