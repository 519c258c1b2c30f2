/*
 * Hands the command line to BrisvanerApp::run and returns its result as exit code.
 */
#include "app/BrisvanerApp.h"

int main(int argc, char** argv)
{
    return BrisvanerApp::run(argc, argv);
}
