#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/scripted/ScriptedToolkit.h"
#include "ui/Toolkit.h"

// Makes a fresh scripted toolkit the toolkit of the process for one test.
class ScriptedFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetToolkit(toolkit); }
  void TearDown() override { SetToolkit(nullptr); }

  std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();
};
