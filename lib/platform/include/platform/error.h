#pragma once
#include <string>
namespace platform {
// The sentence for an errno value.
std::string error_text(int error);
}
