# Runs scripts/plot.py on the fixtures and checks that it wrote every picture
# (fresh ones: the folder is emptied first) and that they are PNG files.
file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_latency.json ${FIXTURES}/plot_sweep.json
          ${FIXTURES}/plot_pingpong.json -o ${OUT} --name small_
  RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "plot.py failed (${Result}): ${Errors}")
endif()
foreach(Name throughput latency sweep pingpong)
  set(Png ${OUT}/small_${Name}.png)
  if(NOT EXISTS ${Png})
    message(FATAL_ERROR "plot.py did not write ${Png}; it said: ${Output}")
  endif()
  file(READ ${Png} Head LIMIT 4 HEX)
  if(NOT Head STREQUAL "89504e47")
    message(FATAL_ERROR "${Png} is not a PNG file")
  endif()
endforeach()
# A file that is not rbbench's: exit code 2.
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${SCRIPT} -o ${OUT} RESULT_VARIABLE Bad OUTPUT_QUIET ERROR_QUIET)
if(NOT Bad EQUAL 2)
  message(FATAL_ERROR "plot.py on a file that is not JSON: exit code ${Bad}, not 2")
endif()
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_sweep.json -o ${OUT} --only sweep RESULT_VARIABLE Only
                OUTPUT_QUIET ERROR_QUIET)
if(NOT Only EQUAL 0 OR NOT EXISTS ${OUT}/sweep.png OR EXISTS ${OUT}/throughput.png)
  message(FATAL_ERROR "plot.py --only sweep: exit code ${Only}, or not just the sweep drawn")
endif()
# A sweep over lengths (schema 2: the figures per cell, a queue that cannot
# run a length has a cell without them): length goes on the x axis.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_sweep_length.json -o ${OUT} --only sweep
                RESULT_VARIABLE Lengths OUTPUT_QUIET ERROR_VARIABLE LengthErrors)
if(NOT Lengths EQUAL 0 OR NOT EXISTS ${OUT}/sweep.png)
  message(FATAL_ERROR "plot.py on a sweep over lengths: exit code ${Lengths}: ${LengthErrors}")
endif()
# A sweep over batch sizes (--sweep batch=...): batch goes on the x axis.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_sweep_batch.json -o ${OUT} --only sweep
                RESULT_VARIABLE Batches OUTPUT_QUIET ERROR_VARIABLE BatchErrors)
if(NOT Batches EQUAL 0 OR NOT EXISTS ${OUT}/sweep.png)
  message(FATAL_ERROR "plot.py on a sweep over batch sizes: exit code ${Batches}: ${BatchErrors}")
endif()
get_filename_component(ScriptDir ${SCRIPT} DIRECTORY)
execute_process(
  COMMAND ${PYTHON} -c "import json, sys; sys.dont_write_bytecode = True; sys.path.insert(0, sys.argv[1]); import plot; \
cells = [c for c in json.load(open(sys.argv[2]))['sweep'] if c.get('common_bandwidth')]; \
x, panels, _ = plot.sweep_axes(cells); print(x, panels); sys.exit(0 if (x, panels) == ('batch', ['readers']) else 1)"
          ${ScriptDir} ${FIXTURES}/plot_sweep_batch.json
  RESULT_VARIABLE BatchAxis OUTPUT_VARIABLE BatchAxisSaid ERROR_VARIABLE BatchAxisErrors)
if(NOT BatchAxis EQUAL 0)
  message(FATAL_ERROR "plot.py: a sweep over batch sizes does not put batch on x: ${BatchAxisSaid}${BatchAxisErrors}")
endif()
# Offered load: a run with --rate (age curves from the schedule and of the
# writers not frozen in their Insert) and a sweep over rates (age over the
# offered load); the sweep's other settings do not split by rate.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_rate.json ${FIXTURES}/plot_rate_sweep.json -o ${OUT}
                --only rate,ratesweep,sweep
                RESULT_VARIABLE Rates OUTPUT_QUIET ERROR_VARIABLE RateErrors)
foreach(Name rate ratesweep sweep)
  if(NOT Rates EQUAL 0 OR NOT EXISTS ${OUT}/${Name}.png)
    message(FATAL_ERROR "plot.py on offered loads: exit code ${Rates}, no ${Name}.png: ${RateErrors}")
  endif()
endforeach()
# A plan whose runs never started (the ping-pong node without figures):
# nothing to draw, exit code 1, no empty picture.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_no_runs.json -o ${OUT}
                RESULT_VARIABLE NoRuns OUTPUT_QUIET ERROR_VARIABLE NoRunsErrors)
if(NOT NoRuns EQUAL 1 OR EXISTS ${OUT}/pingpong.png OR NOT NoRunsErrors STREQUAL "plot.py: nothing to draw in the input\n")
  message(FATAL_ERROR "plot.py on runs that never started: exit code ${NoRuns}: ${NoRunsErrors}")
endif()
# -o naming a file, not a folder: exit code 2 and one line, no traceback.
file(REMOVE_RECURSE ${OUT})
file(WRITE ${OUT} "a file")
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURES}/plot_latency.json -o ${OUT}
                RESULT_VARIABLE IntoFile OUTPUT_QUIET ERROR_VARIABLE IntoFileErrors)
file(REMOVE ${OUT})
if(NOT IntoFile EQUAL 2 OR NOT IntoFileErrors MATCHES "^plot.py: -o [^\n]*: File exists [^\n]*\n$")
  message(FATAL_ERROR "plot.py -o FILE: exit code ${IntoFile}: ${IntoFileErrors}")
endif()
