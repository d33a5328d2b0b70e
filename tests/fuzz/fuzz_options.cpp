// Sanitizer settings of the fuzz targets, the same when fuzzing and when
// replaying a finding.
//
// The quarantine holds freed memory back so that a use after free is caught.
// Nothing survives an input (each runs on a fresh record), so a dangling
// pointer can only be used within the input that freed it; the largest input
// of a 30 s pipeline run (4 KiB) freed 161 KB, tables included, so 4 MiB
// keeps everything an input frees. The default 256 MiB made each new
// record's tables cold memory, which doubled the time of a small input.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=4";
}
