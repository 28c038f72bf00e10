/*
 * Starts the program and returns RunProgram's result as the exit status.
 */
#include "app/startup.h"

int main() { return tarnwick::app::RunProgram(); }
