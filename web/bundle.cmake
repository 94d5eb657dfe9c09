# Wraps the module and the engine in one function, vekWorkerMain. The page
# loads it as a plain script and starts a worker from the function's own text,
# which works from disk as well as from a server; where a worker cannot start,
# the page calls the function itself.
file(READ ${MODULE} module_js)
file(READ ${ENGINE} engine_js)
file(WRITE ${OUTPUT} "// Built from vek-module.js and engine.js; do not edit.
function vekWorkerMain() {
${module_js}
${engine_js}
return vekEngine(createVekModule);
}
")
