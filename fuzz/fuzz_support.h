// What the fuzz targets share: the check that ends a run which found a fault, files read and
// written whole, and the folder of their own that a target's runs work in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Aborts, which libFuzzer reports with the input, unless holds.
void check(bool holds);

// The bytes of the named file, which must be there.
[[nodiscard]] std::string read_file(const char* name);

// Makes the named file hold the bytes, and nothing else.
void write_file(const char* name, const uint8_t* bytes, size_t size);

// Makes a new folder on tmpfs where there is one, else in /tmp, and has it removed with every file
// in it when the program ends; returns its path.
[[nodiscard]] const char* make_fuzz_folder();

// Makes the folder the working folder; returns the folder it was called in, for leave_folder.
[[nodiscard]] int enter_folder(const char* folder);

// Goes back to the folder that enter_folder was called in, where libFuzzer keeps its corpus.
void leave_folder(int called_in);
