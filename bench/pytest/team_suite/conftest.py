import os

import pytest

# TEAM_SUITE_SHARED=1: one instrument per worker, reset before each test.
if os.environ.get("TEAM_SUITE_SHARED") == "1":
    @pytest.fixture
    def orvo_instrument(orvo_shared_instrument):
        return orvo_shared_instrument
