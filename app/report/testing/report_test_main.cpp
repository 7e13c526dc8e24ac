/*
 * Passes the process arguments to RunWidgetTests, whose result becomes the exit code.
 */
#include "app/report/testing/widget_test_main.h"

int main(int argc, char** argv) { return vantrel::testkit::RunWidgetTests(argc, argv); }
