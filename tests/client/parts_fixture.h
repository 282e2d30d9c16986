// The client fixture with the entity, prediction and input modules' hooks
// and state back at their start, so that every case begins clean whatever
// ran before it in the same process.
#pragma once

#include "client/cl_ents.h"
#include "client/cl_input.h"
#include "client/cl_pred.h"
#include "tests/client/client_fixture.h"

namespace clienttest {

class PartsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();  // starts the client, which resets the input state
    cl_effects = client_effects_t{};
    cl_input = client_input_t{};
    CL_ClearEntities();  // with the prediction's state
  }
};

}  // namespace clienttest
