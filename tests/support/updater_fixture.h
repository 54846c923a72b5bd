// updater_fixture.h - a ListUpdater working in a temporary directory, with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    CopyText(updater.directory, dir.Path().c_str());
    updater.HoldFolder();
  }

  // Runs `step` and returns what it printed.
  template <typename Step>
  std::string Printed(Step step) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    step();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // The records in their output form, one string per line without its CR LF.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const ListRecord* r = updater.records.Head(); r != nullptr; r = r->next) {
      std::string line;
      AppendListLine(*r, line);
      lines.push_back(line.substr(0, line.size() - 2));
    }
    return lines;
  }

  // Appends records parsed from `lines`, all in `section`: set before linking, since a linked
  // record's fields stay as they were.
  void Load(const std::vector<std::string>& lines, std::int32_t section = 0) {
    for (const std::string& line : lines) {
      auto r = std::make_unique<ListRecord>();
      ParseListLine(line.c_str(), *r);
      r->section = section;
      updater.records.Append(std::move(r));
    }
  }

  TempDir dir;
  ListUpdater updater;
};

}  // namespace vestral::testing
