#include "zvk/netplay/lobby.h"

#include "peers.h"

using namespace netplay_test;
