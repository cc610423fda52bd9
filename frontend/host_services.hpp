#pragma once
// The spine's calls bound to the emulation host: its machine set-up, its threads, its frames and the control
// API's input calls.

#include "frontend/app.hpp"

namespace frontend {

AppServices host_services();

}  // namespace frontend
