# Sources that stay out of the unity batches of their layer, each for a
# reason that a batch cannot meet. A file-local name that clashes with a
# neighbour's is no such reason: a helper that two sources share gets one
# home, and a source's own constant a distinct name.
set(KELDOR_UNITY_EXCLUDED
  # Defines _GNU_SOURCE and _LARGEFILE64_SOURCE for the C library's 64-bit
  # file calls; they act only before the first system header, which an
  # earlier source of a batch has already included.
  crt/i18n/qevu16/nlsui_wrap.c
)
