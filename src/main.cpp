// The agent's executable: everything happens in agent_main.
#include "core/startup.hpp"

int main(int argc, char** argv) { return fw::agent_main(argc, argv); }
