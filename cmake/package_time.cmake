# Read by cpack before it lays out a package: every time stamp in it (the Debian package's ar
# members, tar entries and gzip headers, the zip's entries, the header of a Windows executable
# that the strip rewrites) is SOURCE_DATE_EPOCH's, and when that is not set, the newest change
# log entry's, so that the same sources pack into the same bytes whenever they are packed. A zip
# stores local times: they are taken in UTC.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CHANGELOG_EPOCH})
endif()
set(ENV{TZ} UTC0)
