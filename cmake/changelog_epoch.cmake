# changelog_epoch(FILE VAR): VAR is the time of the newest entry of the Debian change log FILE,
# the date on its first trailer line (" -- name <address>  Mon, 21 Dec 2026 08:00:00 +0000"),
# in seconds since 1970-01-01 00:00:00 UTC. The packages take their time stamps from it, so
# it is worked out here rather than by a Debian tool: packing needs only CMake.
function(changelog_epoch file var)
  file(STRINGS ${file} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(date "([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])")
  set(time "([0-9][0-9]):([0-9][0-9]):([0-9][0-9])")
  set(zone "([-+])([0-9][0-9])([0-9][0-9])")
  if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ${date} ${time} ${zone}$")
    message(FATAL_ERROR "${file}: the newest entry has no trailer line with a date "
                        "such as \" -- name <address>  Mon, 21 Dec 2026 08:00:00 +0000\"")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  set(clock "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  set(offset "(${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  if(month EQUAL -1)
    message(FATAL_ERROR "${file}: \"${CMAKE_MATCH_2}\" is no month")
  endif()
  # Days since 1970 of a date in the Gregorian calendar, counted in a year that starts in March,
  # so that the leap day is the year's last; eras of 400 years repeat exactly.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + ${clock} - ${offset}")
  set(${var} ${epoch} PARENT_SCOPE)
endfunction()
