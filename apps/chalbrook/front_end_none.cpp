// A build without Qt: chalbrook always runs without windows.
#include "apps/chalbrook/front_end.h"

namespace chalbrook {

std::unique_ptr<FrontEnd> make_windowed_front_end(int&, char**, bool) {
    return nullptr;
}

} // namespace chalbrook
