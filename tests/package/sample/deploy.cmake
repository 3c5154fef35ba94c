# SPDX-License-Identifier: MIT
# The sample's step after sealing: copies the upgrade file that RECORD names
# into DEPLOY (alone there), logs the run in LOG and writes its name to DONE.
file(STRINGS "${RECORD}" stamped LIMIT_COUNT 1)
file(REMOVE_RECURSE "${DEPLOY}")
file(COPY "${stamped}" DESTINATION "${DEPLOY}")
get_filename_component(name "${stamped}" NAME)
file(APPEND "${LOG}" "${name}\n")
file(WRITE "${DONE}" "${name}\n")
