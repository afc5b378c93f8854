// tal_scenario: the runner with the application's own scenarios.

#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"

int main(int argc, char** argv) {
  scenario::register_demo_scenarios();
  return scenario::main_with_args(argc, argv);
}
