# Fetches the chart library (uPlot) from the npm registry into the build folder, at the version
# that package.json pins. Without npm or the registry the panel still builds, and its page says
# that the chart is missing.
# -DSOURCE=tools/panel -DDEST=build/.../panel-npm -DNPM=path-or-empty
set(js "${DEST}/node_modules/uplot/dist/uPlot.iife.min.js")
set(css "${DEST}/node_modules/uplot/dist/uPlot.min.css")
if(NOT EXISTS "${js}" AND NPM)
  file(MAKE_DIRECTORY "${DEST}")
  file(COPY "${SOURCE}/package.json" DESTINATION "${DEST}")
  execute_process(COMMAND "${NPM}" install --no-audit --no-fund --no-package-lock --silent
                  WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "panel: npm could not fetch the chart library; the panel is built without its chart")
  endif()
endif()
if(EXISTS "${js}")
  configure_file("${js}" "${DEST}/chart.js" COPYONLY)
  configure_file("${css}" "${DEST}/chart.css" COPYONLY)
else()
  file(WRITE "${DEST}/chart.js" "window.uPlot = null; // the chart library was not available when the tool was built\n")
  file(WRITE "${DEST}/chart.css" "\n")
endif()
