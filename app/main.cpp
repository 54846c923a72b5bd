// main.cpp - the entry point: one run, its exit code the process's status.
#include "app/list_updater.h"

int main(int argc, char** argv) { return vestral::RunUpdater(argc, argv); }
