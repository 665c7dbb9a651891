// The GNU texts: --help and --version, on standard output.
#pragma once

// Writes the help for today's user: the command line as it is typed, the command language, the
// environment, the exit statuses and examples.
void print_help();

// Writes the program's name and release, the copyright and the licence.
void print_version();
