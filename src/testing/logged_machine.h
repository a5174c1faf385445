// A private machine with the process log in its temporary folder, as the installer keeps it there: what
// the tests of the layers above the platform take, to read what the code under test logged.
#pragma once

#include "testing/private_machine.h"
#include "testing/test_log.h"

class LoggedMachine : public PrivateMachine {
  public:
    LoggedMachine() : log_(*this) {}

    const TestLog& Log() const { return log_; }

  private:
    TestLog log_;
};
