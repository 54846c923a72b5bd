// main.cpp - the entry point: one run, its exit code the process's status.
#include "app/list_updater.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  vestral::platform::PrepareStandardOutput();
  return vestral::RunUpdater(argc, argv);
}
