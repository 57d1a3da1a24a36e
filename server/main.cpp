/*
 * Hands control to runServer, which ends the process itself unless arguments or links fail.
 */
#include "server/game_link.h"

int main(int argc, char** argv) { return avq::runServer(argc, argv); }
