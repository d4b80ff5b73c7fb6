# The two commands of a fresh machine: `make demo` (a back-test of the bundled
# bars with its report) and `make test` (build, then the tests in both environments).
.PHONY: demo test build envs asan bench fuzz clean

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

build:
	bash scripts/build.sh

envs:
	bash scripts/envs.sh all

clean:
	rm -rf build build-asan
