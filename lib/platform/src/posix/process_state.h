#pragma once
namespace platform::detail {
void keep_arguments(int argc, char** argv);
}
