#pragma once
// The failure of a set-up check on the user's ROM dumps. It carries one of the fixed English messages that the
// module face hands to the host; nothing at run time raises it.

#include <stdexcept>

namespace gs88 {

class RomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace gs88
